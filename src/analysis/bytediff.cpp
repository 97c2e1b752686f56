/*
 * Finds where two byte sequences differ, as maximal runs in file order. differingRunsIn compares a
 * stretch that both sides hold, and its runs are maximal only inside that stretch. RunJoiner holds
 * the latest run back until the next one shows whether it continues, so finish must follow the
 * last add or that run is never visited.
 */
#include "analysis/bytediff.h"

#include <algorithm>
#include <cstring>

namespace orvistan::analysis {

void RunJoiner::add(const ByteRange& run) {
    // Runs must come in ascending order: {10, 4} then {14, 2} become {10, 6}, while a run at 15
    // sends {10, 4} to the visitor first.
    if (m_pending && m_pending->end() == run.offset) {
        m_pending->length += run.length;
        return;
    }
    if (m_pending)
        m_visit(*m_pending);
    m_pending = run;
}

void RunJoiner::finish(std::size_t sizeA, std::size_t sizeB) {
    // Going through add lets the tail merge: with sizes 100 and 130, a pending {96, 4} becomes
    // {96, 34}.
    if (sizeA != sizeB) {
        const std::size_t common = std::min(sizeA, sizeB);
        add({common, std::max(sizeA, sizeB) - common});
    }
    if (m_pending)
        m_visit(*m_pending);
    m_pending.reset();
}

void differingRunsIn(const std::uint8_t* a, const std::uint8_t* b, std::size_t length,
                     std::size_t base, const std::function<void(const ByteRange&)>& visit) {
    std::size_t at = 0;
    // Results differ from their original in a few kilobytes of a file that may be gigabytes
    // long: skip equal stretches a block at a time.
    constexpr std::size_t stride = 4096;
    while (at < length) {
        if (a[at] == b[at]) {
            const std::size_t run = std::min(stride, length - at);
            if (std::memcmp(a + at, b + at, run) == 0) {
                at += run;
                continue;
            }
            // Needs no bound, as memcmp has just found a difference before at + run.
            while (a[at] == b[at])
                ++at;
        }
        const std::size_t start = at;
        while (at < length && a[at] != b[at])
            ++at;
        visit({base + start, at - start});
    }
}

void forEachDifferingRange(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           const std::function<void(const ByteRange&)>& visit) {
    RunJoiner joiner(visit);
    differingRunsIn(a.data(), b.data(), std::min(a.size(), b.size()), 0,
                    [&](const ByteRange& run) { joiner.add(run); });
    joiner.finish(a.size(), b.size());
}

std::vector<ByteRange> differingRanges(std::span<const std::uint8_t> a,
                                       std::span<const std::uint8_t> b) {
    std::vector<ByteRange> ranges;
    forEachDifferingRange(a, b, [&](const ByteRange& range) { ranges.push_back(range); });
    return ranges;
}

} // namespace orvistan::analysis
