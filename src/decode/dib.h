#pragma once

#include "decode/rgba.h"
#include "pe/iconimage.h"

#include <cstdint>
#include <span>
#include <string>

// The project's one reader of device-independent bitmaps: the bitmap images of icons (colour
// rows, then the AND mask) and .bmp files, turned into RGBA as the desktop draws them.
namespace orvistan::decode {

struct Decoded {
    Rgba image;
    std::string failure; // why it could not be decoded, for "Cannot read picture ..."

    [[nodiscard]] bool ok() const { return failure.empty(); }
};

// A bitmap icon image that probeImage accepted as format. As the desktop draws it: the mask
// makes pixels transparent for every depth but a 32-bit image with alpha, whose alpha is used
// instead (an all-zero alpha, from icons made before alpha existed, means the mask's).
// Transparent pixels are all zero; partly transparent ones keep what premultiplied 8-bit
// channels keep, as the desktop's own compositing does.
[[nodiscard]] Decoded decodeIconDib(std::span<const std::uint8_t> image,
                                    const pe::ImageFormat& format);

// True when bytes start as a .bmp file ("BM").
[[nodiscard]] bool isBmpFile(std::span<const std::uint8_t> bytes);

// A .bmp file of 1, 4, 8, 16, 24 or 32 bits, uncompressed or with bit fields, either row order;
// refused when it would hold more than pixelsLeft pixels.
[[nodiscard]] Decoded decodeBmpFile(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);

// The number of pixels, "W x H", as a reason names it.
[[nodiscard]] std::string sizeText(std::uint64_t width, std::uint64_t height);
// Why a picture of width x height may not be drawn with pixelsLeft to spend, or an empty text.
[[nodiscard]] std::string tooManyPixels(std::uint64_t width, std::uint64_t height,
                                        std::uint64_t pixelsLeft);

} // namespace orvistan::decode
