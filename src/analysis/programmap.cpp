#include "analysis/programmap.h"

#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"

#include <algorithm>
#include <array>
#include <vector>

namespace orvistan::analysis {
namespace {

// The names resource scripts give the standard types (winuser.h RT_* numbers).
std::string typeText(const pe::ResourceName& type) {
    static constexpr std::array<std::string_view, 25> names = {
        "",       "CURSOR",       "BITMAP",       "ICON", "MENU",
        "DIALOG", "STRING",       "FONTDIR",      "FONT", "ACCELERATOR",
        "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", "",     "GROUP_ICON",
        "",       "VERSION",      "DLGINCLUDE",   "",     "PLUGPLAY",
        "VXD",    "ANICURSOR",    "ANIICON",      "HTML", "MANIFEST"};
    if (type.isNumber && type.number < names.size() && !names[type.number].empty())
        return std::string(names[type.number]);
    return type.text();
}

// The part of [offset, offset + size) that the file holds.
std::size_t sizeInFile(std::size_t fileSize, std::uint64_t offset, std::uint64_t size) {
    if (offset >= fileSize)
        return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - offset));
}

} // namespace

std::string groupLabel(const GroupKey& key) {
    return key.named ? key.name : "#" + std::to_string(key.id);
}

std::optional<std::size_t> shownImage(const ProgramMap& map, std::uint32_t size) {
    if (!map.desktopGroup)
        return std::nullopt;
    std::vector<GroupEntry> entries;
    for (const auto& image : map.groups[*map.desktopGroup].images)
        entries.push_back(image.entry);
    return desktopImageIndex(entries, size);
}

ProgramMap mapProgram(std::span<const std::uint8_t> file) {
    ProgramMap map;
    pe::MemorySource source(file);
    const auto headers = pe::readPeHeaders(source);
    if (!headers) {
        if (headers.error() != pe::PeError::NotPe)
            map.damage = pe::describe(headers.error());
        return map;
    }
    map.pe = true;
    map.pe32Plus = headers->pe32Plus;
    map.checksumOffset = static_cast<std::size_t>(headers->checkSumOffset);
    map.checksum = headers->checkSum;
    map.sectionsEnd =
        static_cast<std::size_t>(std::min<std::uint64_t>(headers->endOfSections, file.size()));
    for (const auto& section : headers->sections) {
        const auto size = sizeInFile(file.size(), section.rawOffset, section.rawSize);
        if (size > 0)
            map.sections.push_back({section.name, section.rawOffset, size});
    }

    // A damaged resource tree leaves the sections known; its matches count as section data.
    const auto resources = pe::readResources(source, *headers);
    if (!resources) {
        map.damage = pe::describe(resources.error());
        return map;
    }
    for (const auto& entry : *resources) {
        if (!entry.fileOffset)
            continue;
        map.resources.push_back({typeText(entry.type), entry.name.text(), entry.language,
                                 static_cast<std::size_t>(*entry.fileOffset),
                                 sizeInFile(file.size(), *entry.fileOffset, entry.size),
                                 entry.type.isNumber && entry.type.number == pe::rtIcon,
                                 entry.name.isNumber ? entry.name.number : 0});
    }

    const auto groups = pe::readIconGroups(source, *headers);
    if (!groups) {
        map.damage = pe::describe(groups.error());
        return map;
    }
    std::vector<GroupKey> keys;
    for (const auto& group : *groups) {
        IconGroup mapped;
        mapped.key = {!group.name.isNumber, group.name.name, group.name.number};
        for (const auto& entry : group.entries) {
            GroupImage image{{entry.width, entry.height, entry.colourCount, entry.bitCount},
                             entry.imageId,
                             std::nullopt};
            for (std::size_t r = 0; r < map.resources.size() && entry.imageOffset; ++r) {
                const auto& resource = map.resources[r];
                if (resource.iconImage && resource.id == entry.imageId &&
                    resource.offset == *entry.imageOffset) {
                    image.resource = r;
                    break;
                }
            }
            mapped.images.push_back(image);
        }
        keys.push_back(mapped.key);
        map.groups.push_back(std::move(mapped));
    }
    map.desktopGroup = desktopGroupIndex(keys);
    return map;
}

} // namespace orvistan::analysis
