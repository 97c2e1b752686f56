// Compares two programs made of one input: its first two bytes say where the original ends, the
// result is the rest, or the original with the rest laid over it from its start (so that most
// bytes agree, as in a real result).
#include "analysis/verifyreport.h"
#include "require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t split =
        std::min<std::size_t>(size - 2, static_cast<std::size_t>(data[0] | (data[1] << 8)) >> 1);
    const bool overlay = (data[0] & 1) != 0;
    std::vector<std::uint8_t> original(data + 2, data + 2 + split);
    std::vector<std::uint8_t> result(data + 2 + split, data + size);
    if (overlay && result.size() < original.size()) {
        // The rest, as pairs of (offset low byte, value), changes bytes of a copy.
        std::vector<std::uint8_t> copy = original;
        for (std::size_t i = 0; i + 1 < result.size(); i += 2)
            copy[(result[i] * 131u + i * 7u) % copy.size()] = result[i + 1];
        result = std::move(copy);
    }
    const auto originalFile = inputFile("original.exe", original.data(), original.size());
    const auto resultFile = inputFile("result.exe", result.data(), result.size());
    const auto report = orvistan::analysis::verifyResult(originalFile, resultFile);
    require(report.originalSize == original.size() && report.resultSize == result.size());
    require(original != result || report.ranges.empty());
    for (const auto& changed : report.ranges)
        require(changed.range.length > 0 &&
                changed.range.end() <= std::max(original.size(), result.size()));
    if (original == result)
        require(report.onlyImageBlocks());
    return 0;
}
