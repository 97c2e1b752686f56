#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvistan {

// Positions count from 1; 0 means the needle does not occur. Byte-exact, zero bytes included.
[[nodiscard]] std::size_t findFirst(std::span<const std::uint8_t> haystack,
                                    std::span<const std::uint8_t> needle, std::size_t from = 1);
[[nodiscard]] std::size_t findLast(std::span<const std::uint8_t> haystack,
                                   std::span<const std::uint8_t> needle);

} // namespace orvistan
