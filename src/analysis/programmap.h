#pragma once

#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/peheaders.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// For intervals given in order, the first one holding a point, found by a binary search over the
// pieces their ends cut the line into.
class FirstCover {
public:
    FirstCover() = default;
    // intervals[i] = {offset, size}; empty ones hold nothing.
    explicit FirstCover(std::span<const std::pair<std::size_t, std::size_t>> intervals);
    [[nodiscard]] std::optional<std::size_t> at(std::size_t point) const;

private:
    std::vector<std::size_t> m_starts;                // ascending piece starts
    std::vector<std::optional<std::size_t>> m_owners; // the first interval holding each piece
};

// The group image that stands for an RT_ICON resource: the first listing in the desktop's group,
// else the first listing at all.
struct ImageOwner {
    std::size_t group = 0;
    std::size_t image = 0;
    bool desktopGroup = false;
};

// A section the header counts that holds no bytes of the file.
struct EmptySection {
    std::string name;
    bool pastEnd = false; // it has raw data, but the file ends before it
};

struct ProgramMap {
    bool pe = false;
    std::string damage; // why a file that looks like a program could not be read, if it could not
    bool pe32Plus = false;
    std::optional<pe::PeHeaders> headers; // as read, when the file is a PE program
    std::size_t sectionCount = 0;         // as the header counts them
    std::vector<SectionSpan> sections;    // the ones with bytes in the file
    std::vector<EmptySection> emptySections;
    std::size_t sectionsEnd = 0; // where the last section's data ends; appended data follows
    std::vector<ResourceSpan> resources;
    std::vector<pe::IconGroup> groups; // in the resource directory's order
    // For each group's entries, the image among resources; nullopt when the image is missing.
    std::vector<std::vector<std::optional<std::size_t>>> groupImages;
    std::optional<std::size_t> desktopGroup;
    std::optional<std::size_t> checksumOffset;
    std::uint32_t checksum = 0;

    // Lookups that mapProgram builds once, so that placing many matches stays linear.
    FirstCover resourceAt;                          // index into resources
    FirstCover sectionAt;                           // index into sections
    std::optional<std::size_t> lowestSectionOffset; // where the first section's bytes start
    std::vector<std::optional<ImageOwner>> owners;  // per resource
    std::vector<std::pair<std::uint32_t, std::optional<std::size_t>>> shownAt;     // size, image
    std::vector<std::pair<std::uint32_t, std::optional<std::size_t>>> wineShownAt; // size, image
};

// Reads the layout of a PE32 or PE32+ program, fetching only its headers and resource
// directory; a file that is no such program maps with pe == false and nothing else. Throws
// FileError when the source's file cannot be read.
[[nodiscard]] ProgramMap mapProgram(pe::ByteSource& source);

// The resource of image `image` of group `group`, nullopt when the image is missing.
[[nodiscard]] std::optional<std::size_t> imageResource(const ProgramMap& map, std::size_t group,
                                                       std::size_t image);

// The image of the desktop's group that the desktop shows at size x size pixels.
[[nodiscard]] std::optional<std::size_t> shownImage(const ProgramMap& map, std::uint32_t size);
// The image of the desktop's group that wine's loader draws at size x size pixels.
[[nodiscard]] std::optional<std::size_t> wineShownImage(const ProgramMap& map, std::uint32_t size);

} // namespace orvistan::analysis
