#pragma once

#include "decode/dib.h"

#include <cstdint>
#include <span>

// A program's icon images as pictures, for the icon browsers and `icons --png`: a bitmap
// through the project's own reader, a PNG through the drawing process.
namespace orvistan::decode {

// One icon image (a DIB with its mask, or a PNG stream).
[[nodiscard]] Decoded decodeIconImage(std::span<const std::uint8_t> image);

// The first image of an .ico file held in memory.
[[nodiscard]] Decoded decodeFirstIcoImage(std::span<const std::uint8_t> ico);

} // namespace orvistan::decode
