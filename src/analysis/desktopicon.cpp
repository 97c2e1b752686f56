/*
 * Picks the icon group the desktop shows and the image of a group that the desktop or wine draws.
 * Image choices turn the entries into candidates and leave the ranking to the pe functions.
 */
#include "analysis/desktopicon.h"

#include "pe/iconchoice.h"

#include <vector>

namespace orvistan::analysis {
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
    // Only a strictly smaller key replaces best, so the earliest of equal keys wins.
    for (std::size_t i = 1; i < groups.size(); ++i) {
        if (desktopOrderLess(groups[i], groups[best]))
            best = i;
    }
    return best;
}

std::uint32_t entryDepth(const GroupEntry& entry) {
    return pe::claimedDepth(entry.bitCount, entry.colourCount);
}

namespace {

// Keeps one candidate per entry in the same order, so an index chosen among candidates is also
// valid for entries. A stored side of 0 becomes 256 here, before sizes are compared.
std::vector<pe::IconCandidate> candidates(std::span<const GroupEntry> entries) {
    std::vector<pe::IconCandidate> out;
    out.reserve(entries.size());
    for (const auto& entry : entries)
        out.push_back({entrySide(entry.width), entrySide(entry.height), entryDepth(entry)});
    return out;
}

} // namespace

std::optional<std::size_t> desktopImageIndex(std::span<const GroupEntry> entries,
                                             std::uint32_t size) {
    return pe::microsoftIconChoice(candidates(entries), size);
}

std::optional<std::size_t> wineImageIndex(std::span<const GroupEntry> entries, std::uint32_t size) {
    return pe::wineIconChoice(candidates(entries), size);
}

} // namespace orvistan::analysis
