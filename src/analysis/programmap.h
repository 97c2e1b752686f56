#pragma once

#include "analysis/desktopicon.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvistan::analysis {

// Where a program's parts lie in its file, as far as telling signature matches apart needs.
// Offsets count from 0.
struct SectionSpan {
    std::string name;
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct ResourceSpan {
    std::string type; // "ICON", "RCDATA", ... for the standard types, else the name or "#n"
    std::string name; // the name, or "#n"
    std::uint32_t language = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool iconImage = false; // RT_ICON: an image that icon groups refer to by number
    std::uint32_t id = 0;   // the number of a numbered resource
};

struct GroupImage {
    GroupEntry entry;
    std::uint32_t imageId = 0;
    std::optional<std::size_t> resource; // index into resources; nullopt when the image is missing
};

struct IconGroup {
    GroupKey key;
    std::vector<GroupImage> images;
};

struct ProgramMap {
    bool pe = false;
    std::string damage; // why a file that looks like a program could not be read, if it could not
    bool pe32Plus = false;
    std::vector<SectionSpan> sections;
    std::size_t sectionsEnd = 0; // where the last section's data ends; appended data follows
    std::vector<ResourceSpan> resources;
    std::vector<IconGroup> groups; // in the resource directory's order
    std::optional<std::size_t> desktopGroup;
    std::optional<std::size_t> checksumOffset;
    std::uint32_t checksum = 0;
};

// Reads the layout of a PE32 or PE32+ program; a file that is no such program maps with
// pe == false and nothing else.
[[nodiscard]] ProgramMap mapProgram(std::span<const std::uint8_t> file);

// A group as the resource tools write it: its name, or "#" and its number.
[[nodiscard]] std::string groupLabel(const GroupKey& key);

// The image of the desktop's group that the desktop shows at size x size pixels.
[[nodiscard]] std::optional<std::size_t> shownImage(const ProgramMap& map, std::uint32_t size);

} // namespace orvistan::analysis
