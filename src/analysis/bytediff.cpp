#include "analysis/bytediff.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace orvistan::analysis {

void forEachDifferingRange(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           const std::function<void(const ByteRange&)>& visit) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t at = 0;
    // Results differ from their original in a few kilobytes of a file that may be hundreds of
    // megabytes long: skip equal stretches a block at a time.
    constexpr std::size_t stride = 4096;
    std::optional<ByteRange> pending; // the last run, held back to take the extra bytes
    while (at < common) {
        if (a[at] == b[at]) {
            const std::size_t run = std::min(stride, common - at);
            if (std::memcmp(a.data() + at, b.data() + at, run) == 0) {
                at += run;
                continue;
            }
            while (a[at] == b[at])
                ++at;
        }
        const std::size_t start = at;
        while (at < common && a[at] != b[at])
            ++at;
        if (pending)
            visit(*pending);
        pending = ByteRange{start, at - start};
    }
    if (a.size() != b.size()) {
        const std::size_t extra = std::max(a.size(), b.size()) - common;
        if (pending && pending->end() == common) {
            pending->length += extra;
        } else {
            if (pending)
                visit(*pending);
            pending = ByteRange{common, extra};
        }
    }
    if (pending)
        visit(*pending);
}

std::vector<ByteRange> differingRanges(std::span<const std::uint8_t> a,
                                       std::span<const std::uint8_t> b) {
    std::vector<ByteRange> ranges;
    forEachDifferingRange(a, b, [&](const ByteRange& range) { ranges.push_back(range); });
    return ranges;
}

} // namespace orvistan::analysis
