/*
 * Labels resource groups and picks which image of the desktop group stands for a requested size;
 * an unnamed key with id 5 is labelled "#5".
 */
#include "programmap.h"

#include <vector>

namespace orvistan::inspect {

std::string groupLabel(const GroupKey& key) {
    return key.named ? key.name : "#" + std::to_string(key.id);
}

std::optional<std::size_t> shownImage(const ProgramMap& map, std::uint32_t size) {
    if (!map.desktopGroup)
        return std::nullopt;
    // Entries keep the order of the group's images, so positions in both match.
    std::vector<GroupEntry> entries;
    for (const auto& image : map.groups[*map.desktopGroup].images)
        entries.push_back(image.entry);
    return desktopImageIndex(entries, size);
}

ProgramMap mapProgram(std::span<const std::uint8_t>) {
    return {};
}

} // namespace orvistan::inspect
