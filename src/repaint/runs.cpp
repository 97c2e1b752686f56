#include "repaint/runs.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace orvistan::repaint {
namespace {

// Linkers start each resource's data on a multiple of 4, 8 or 16 bytes and leave zeros between;
// a wider gap, or one holding anything, ends a group's run.
constexpr std::uint64_t widestGap = 15;
constexpr std::uint32_t widestAlignment = 16;

bool aloneInItsBytes(const Listing& listing, std::uint64_t offset, std::uint64_t end) {
    const auto& leaves = listing.leaves;
    auto it = std::lower_bound(leaves.begin(), leaves.end(), std::pair{offset, std::uint64_t{0}});
    // Exactly one leaf holds these bytes: the image's own.
    if (it == leaves.end() || it->first != offset || it->second != end)
        return false;
    if (it != leaves.begin() && std::prev(it)->second > offset)
        return false;
    return std::next(it) == leaves.end() || std::next(it)->first >= end;
}

// Whether the image at [at, ...) with this data RVA follows the run with only zeros of
// alignment between, and no other resource's bytes.
bool follows(const Run& run, std::uint64_t at, std::uint32_t rva, const Listing& listing,
             const storage::InputFile& original) {
    const std::uint64_t runEnd = run.offset + run.length;
    bool joins = at >= runEnd && at - runEnd <= widestGap && rva - run.rva == at - run.offset;
    if (joins && at > runEnd) {
        const auto gap = original.read(runEnd, static_cast<std::size_t>(at - runEnd));
        joins = std::all_of(gap.begin(), gap.end(), [](std::uint8_t b) { return b == 0; });
    }
    const auto next = std::lower_bound(listing.leaves.begin(), listing.leaves.end(),
                                       std::pair{runEnd, std::uint64_t{0}});
    return joins && (next == listing.leaves.end() || next->first >= at);
}

// One group's movable rows, in file order, cut into runs.
void groupRuns(std::size_t group, const std::vector<std::size_t>& members, const Listing& listing,
               const std::vector<PlanRow>& rows, const storage::InputFile& original,
               std::vector<Run>& runs) {
    Run run;
    const auto close = [&] {
        if (!run.rows.empty())
            runs.push_back(std::move(run));
        run = Run{};
    };
    for (const std::size_t r : members) {
        const std::uint64_t at = *rows[r].offset, end = at + rows[r].length;
        if (!aloneInItsBytes(listing, at, end)) {
            close();
            continue;
        }
        if (run.rows.empty() || !follows(run, at, listing.places[r].dataRva, listing, original)) {
            close();
            run.group = group;
            run.offset = at;
            run.rva = listing.places[r].dataRva;
        }
        run.rows.push_back(r);
        run.length = end - run.offset;
    }
    close();
}

} // namespace

std::vector<Run> findRuns(const Listing& listing, const std::vector<PlanRow>& rows,
                          const storage::InputFile& original) {
    std::vector<Run> runs;
    std::map<std::size_t, std::vector<std::size_t>> byGroup;
    for (const std::size_t r : listing.toMake)
        if (listing.places[r].movable)
            byGroup[listing.rowGroup[r]].push_back(r);
    for (auto& [group, members] : byGroup) {
        std::sort(members.begin(), members.end(),
                  [&](std::size_t a, std::size_t b) { return *rows[a].offset < *rows[b].offset; });
        groupRuns(group, members, listing, rows, original, runs);
    }
    for (auto& run : runs) {
        std::uint32_t alignment = widestAlignment;
        for (const std::size_t r : run.rows)
            while (alignment > 1 && listing.places[r].dataRva % alignment != 0)
                alignment /= 2;
        run.alignment = alignment;
    }
    return runs;
}

} // namespace orvistan::repaint
