#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvistan::storage {

// The one byte-exact search of the house, over bytes already in memory; the file searches
// (InputFile::findFirst, findLast, forEachMatch) run it over slices. Offsets count from 0.
// An empty needle, or one longer than the text, matches nowhere.
[[nodiscard]] std::optional<std::size_t> firstMatch(std::span<const std::uint8_t> text,
                                                    std::span<const std::uint8_t> needle);
[[nodiscard]] std::optional<std::size_t> lastMatch(std::span<const std::uint8_t> text,
                                                   std::span<const std::uint8_t> needle);

} // namespace orvistan::storage
