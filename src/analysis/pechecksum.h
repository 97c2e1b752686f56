#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvistan::analysis {

// The optional header's CheckSum as the loader and the image tools compute it: the file's 16-bit
// little-endian words (an odd last byte padded with zero) summed with the carry folded back into
// the low 16 bits, the four bytes of the CheckSum field itself left out, plus the file's length.
// The field lies at fieldOffset; a field that does not fit in the file is simply summed as data.
[[nodiscard]] std::uint32_t peChecksum(std::span<const std::uint8_t> file, std::size_t fieldOffset);

} // namespace orvistan::analysis
