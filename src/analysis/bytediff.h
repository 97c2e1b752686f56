#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orvistan::analysis {

// A run of bytes [offset, offset + length), offsets counted from 0 as file offsets are.
struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;

    [[nodiscard]] std::size_t end() const { return offset + length; }
    [[nodiscard]] bool within(std::size_t from, std::size_t size) const {
        return offset >= from && end() <= from + size;
    }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Calls visit with each maximal run in which a and b differ, in file order. When the lengths
// differ, the bytes only one of them has form the last run.
void forEachDifferingRange(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           const std::function<void(const ByteRange&)>& visit);

// The same runs, collected.
[[nodiscard]] std::vector<ByteRange> differingRanges(std::span<const std::uint8_t> a,
                                                     std::span<const std::uint8_t> b);

} // namespace orvistan::analysis
