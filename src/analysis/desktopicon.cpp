#include "analysis/desktopicon.h"

#include <algorithm>
#include <tuple>

namespace orvistan::analysis {
namespace {

std::uint32_t entrySize(const GroupEntry& entry) {
    return std::max(entrySide(entry.width), entrySide(entry.height));
}

} // namespace

bool desktopOrderLess(const GroupKey& a, const GroupKey& b) {
    if (a.named != b.named)
        return a.named;
    if (a.named)
        return a.name < b.name;
    return a.id < b.id;
}

std::optional<std::size_t> desktopGroupIndex(std::span<const GroupKey> groups) {
    if (groups.empty())
        return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < groups.size(); ++i) {
        if (desktopOrderLess(groups[i], groups[best]))
            best = i;
    }
    return best;
}

std::uint32_t entryDepth(const GroupEntry& entry) {
    if (entry.bitCount != 0)
        return entry.bitCount;
    if (entry.colourCount == 0)
        return 8; // 256 colours or more: the count does not fit in the entry's byte
    std::uint32_t depth = 1;
    while (depth < 8 && (std::uint32_t{1} << depth) < entry.colourCount)
        ++depth;
    return depth;
}

std::optional<std::size_t> desktopImageIndex(std::span<const GroupEntry> entries,
                                             std::uint32_t size) {
    if (entries.empty())
        return std::nullopt;
    // Ranks an entry's size: not exceeding the request beats exceeding it; below, the larger
    // wins; above, the smaller.
    const auto sizeRank = [size](const GroupEntry& entry) {
        const auto s = entrySize(entry);
        return s <= size ? std::tuple(0, size - s) : std::tuple(1, s - size);
    };
    std::size_t bestSize = 0;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (sizeRank(entries[i]) < sizeRank(entries[bestSize]))
            bestSize = i;
    }
    const auto chosenSize = entrySize(entries[bestSize]);

    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entrySize(entries[i]) != chosenSize)
            continue;
        const auto depth = std::min<std::uint32_t>(entryDepth(entries[i]), 8);
        if (!best || depth > std::min<std::uint32_t>(entryDepth(entries[*best]), 8))
            best = i;
    }
    return best;
}

} // namespace orvistan::analysis
