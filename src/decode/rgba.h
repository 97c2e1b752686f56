#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvistan::decode {

// A picture as the encoders take it: width x height pixels, row by row from the top, four bytes
// each in the order R, G, B, A, not premultiplied. Only the drawing process knows librsvg or a
// raster library; every encoder works on this.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes

    [[nodiscard]] bool empty() const { return width == 0 || height == 0; }
    [[nodiscard]] std::size_t at(std::uint32_t x, std::uint32_t y) const {
        return (std::size_t{y} * width + x) * 4;
    }
};

// True when every pixel is fully transparent: nothing would show of the picture.
[[nodiscard]] inline bool drawsNothing(const Rgba& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0)
            return false;
    return true;
}

} // namespace orvistan::decode
