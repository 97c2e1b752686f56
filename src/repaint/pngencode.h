#pragma once

#include "repaint/encode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// PNG images of an icon group: read the kind of the one a slot holds, and write a new one of
// exactly its length.
namespace orvistan::repaint {

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 0;
    std::uint8_t colourType = 0;
};

// A picture this large is no icon; the limit keeps the work bounded.
constexpr std::uint32_t largestPngSide = 1024;

[[nodiscard]] bool isPng(std::span<const std::uint8_t> bytes);
// The IHDR fields, or nullopt when the first chunk is not a whole IHDR.
[[nodiscard]] std::optional<PngHeader> readPngHeader(std::span<const std::uint8_t> bytes);

// A PNG of the header's size and colour type holding rgba (width * height pixels, straight
// alpha, rows top first), exactly original.size() bytes long.
[[nodiscard]] Encoded encodePng(std::span<const std::uint8_t> original, const PngHeader& header,
                                std::span<const std::uint8_t> rgba);

} // namespace orvistan::repaint
