#pragma once

#include "analysis/programmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvistan::analysis {

// Where in a program a signature match lies.
enum class Region {
    NotPe,         // the file is no PE program, so nothing is known
    IconImage,     // inside an icon image of the resource directory
    OtherResource, // inside another resource, e.g. form data or RCDATA holding a whole .ico
    Section,       // inside a section, outside every resource
    Appended,      // after the last section
    Outside        // outside every section, e.g. in the headers
};

struct HitLocation {
    std::size_t offset = 0;
    Region region = Region::NotPe;
    std::optional<std::size_t> group; // IconImage: the group listing the image, if any does
    std::size_t image = 0;            // its index in that group
    bool desktopGroup = false;        // the group is the one the desktop shows
    bool shown = false;               // the desktop shows this very image at the kind's size
    std::optional<std::size_t> resource;
    std::optional<std::size_t> section;

    [[nodiscard]] bool desktopIcon() const { return region == Region::IconImage && desktopGroup; }
};

// Locates the match at file offset `offset` of a kind shown at pixels x pixels.
[[nodiscard]] HitLocation locate(const ProgramMap& map, std::size_t offset, std::uint32_t pixels);

// One line for people: "icon image 1 of group "MAINICON", the desktop's icon, shown at 32x32".
[[nodiscard]] std::string describe(const ProgramMap& map, const HitLocation& location,
                                   std::uint32_t pixels);

// A fixed key for machines: "icon-image", "other-resource", "section", "appended",
// "outside-sections", "not-pe".
[[nodiscard]] std::string_view regionKey(Region region);

// "32x32, 4 bits"
[[nodiscard]] std::string entryText(const pe::IconDirEntry& entry);

} // namespace orvistan::analysis
