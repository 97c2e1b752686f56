#include "analysis/bytediff.h"

#include <algorithm>
#include <cstring>

namespace orvistan::analysis {

std::vector<ByteRange> differingRanges(std::span<const std::uint8_t> a,
                                       std::span<const std::uint8_t> b) {
    std::vector<ByteRange> ranges;
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t at = 0;
    // Results differ from their original in a few kilobytes of a file that may be hundreds of
    // megabytes long: skip equal stretches a block at a time.
    constexpr std::size_t stride = 4096;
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
        ranges.push_back({start, at - start});
    }
    if (a.size() != b.size()) {
        const std::size_t extra = std::max(a.size(), b.size()) - common;
        if (!ranges.empty() && ranges.back().end() == common)
            ranges.back().length += extra;
        else
            ranges.push_back({common, extra});
    }
    return ranges;
}

} // namespace orvistan::analysis
