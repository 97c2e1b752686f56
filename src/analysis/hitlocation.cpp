#include "analysis/hitlocation.h"

#include <cstdio>

namespace orvistan::analysis {
namespace {

std::string quote(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::string entryText(const pe::IconDirEntry& entry) {
    const auto image = entry.candidate();
    return std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
           std::to_string(image.depth) + (image.depth == 1 ? " bit" : " bits");
}

HitLocation locate(const ProgramMap& map, std::size_t offset, std::uint32_t pixels) {
    HitLocation location;
    location.offset = offset;
    // The region keeps its default, NotPe, and only the offset is set.
    if (!map.pe)
        return location;
    // Resources are asked before sections because their data normally lies inside one; the other
    // way round, icon hits would be reported as plain section hits.
    if (const auto r = map.resourceAt.at(offset)) {
        location.resource = r;
        if (!map.resources[*r].iconImage) {
            location.region = Region::OtherResource;
            return location;
        }
        location.region = Region::IconImage;
        // An image may be listed by several groups; the desktop's one says most.
        if (const auto& owner = map.owners[*r]) {
            location.group = owner->group;
            location.image = owner->image;
            location.desktopGroup = owner->desktopGroup;
        }
        if (location.desktopGroup)
            location.shown = shownImage(map, pixels) == location.image;
        return location;
    }
    if (const auto s = map.sectionAt.at(offset)) {
        location.region = Region::Section;
        location.section = s;
        return location;
    }
    location.region = offset >= map.sectionsEnd ? Region::Appended : Region::Outside;
    return location;
}

std::string describe(const ProgramMap& map, const HitLocation& location, std::uint32_t pixels) {
    const std::string size = std::to_string(pixels) + "x" + std::to_string(pixels);
    switch (location.region) {
    case Region::NotPe:
        return "not a PE file";
    case Region::IconImage: {
        // The resource is set whenever the region is IconImage, so it can be dereferenced here
        // even when no group lists the image.
        if (!location.group) {
            return "icon image #" + std::to_string(map.resources[*location.resource].id) +
                   ", listed in no icon group";
        }
        const auto& group = map.groups[*location.group];
        std::string text = "icon image " + std::to_string(location.image + 1) + " of group " +
                           quote(group.name.text());
        if (!location.desktopGroup)
            return text + ", not the desktop's icon";
        text += ", the desktop's icon";
        if (location.shown)
            return text + ", shown at " + size;
        const auto shown = shownImage(map, pixels);
        if (!shown)
            return text + ", not shown at " + size;
        // Image indices count from 0 and are printed from 1.
        return text + ", not shown at " + size + " (the desktop shows image " +
               std::to_string(*shown + 1) + ": " + entryText(group.entries[*shown]) + ")";
    }
    case Region::OtherResource: {
        const auto& resource = map.resources[*location.resource];
        return "inside resource " + resource.type + " " + quote(resource.name) + " (language " +
               std::to_string(resource.language) + "), not an icon image";
    }
    case Region::Section:
        return "inside section " + quote(map.sections[*location.section].name) +
               ", outside the resources";
    case Region::Appended:
        return "in appended data after the last section";
    case Region::Outside:
        break;
    }
    // Anything at or after the first section's start is a gap between sections. With the lowest
    // section at 0x400, offset 0x200 is called headers; so is every outside offset when the map
    // holds no section.
    if (map.lowestSectionOffset && *map.lowestSectionOffset <= location.offset)
        return "outside any section";
    return "outside any section (headers)";
}

std::string_view regionKey(Region region) {
    switch (region) {
    case Region::NotPe:
        return "not-pe";
    case Region::IconImage:
        return "icon-image";
    case Region::OtherResource:
        return "other-resource";
    case Region::Section:
        return "section";
    case Region::Appended:
        return "appended";
    case Region::Outside:
        break;
    }
    return "outside-sections";
}

} // namespace orvistan::analysis
