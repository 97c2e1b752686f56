#pragma once

// Images and checks shared by the grow tests.

#include "grow/grow.h"
#include "pebuilder.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace orvistan::test {

inline constexpr std::uint32_t standardSides[] = {16, 24, 32, 48, 256};

// The picture each new image holds: a pattern of many colours with transparent pixels.
inline Pixels growPicture(std::uint32_t side, std::uint32_t seed) {
    return testPattern(side, side, 200, seed + side);
}

// The sizes the desktop draws, in full colour: 32-bit bitmaps, a PNG at 256 pixels.
inline std::vector<grow::NewImage> standardImages(std::uint32_t seed = 21) {
    std::vector<grow::NewImage> images;
    for (const auto side : standardSides) {
        const IconImage image = side == 256 ? pngImage(side, side, growPicture(side, seed))
                                            : dibImage(side, side, 32, growPicture(side, seed));
        images.push_back({side, side, static_cast<std::uint16_t>(side == 256 ? 32 : 32),
                          ByteString(image.bytes.begin(), image.bytes.end())});
    }
    return images;
}

// How far a drawing (B, G, R, A rows from the top, laid on mid grey) is from the picture laid on
// the same grey: the mean difference per channel.
inline double drawnError(const ByteString& drawn, const Pixels& picture, std::uint32_t side) {
    if (drawn.size() != std::size_t{side} * side * 4 || picture.size() != std::size_t{side} * side)
        return 255;
    double sum = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const std::uint32_t p = picture[i];
        const std::uint32_t alpha = p >> 24;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t channel = (p >> (8 * c)) & 0xff; // B, G, R
            const std::uint32_t want = (channel * alpha + 128 * (255 - alpha) + 127) / 255;
            sum += std::abs(static_cast<int>(drawn[i * 4 + static_cast<std::size_t>(c)]) -
                            static_cast<int>(want));
        }
    }
    return sum / (3.0 * static_cast<double>(picture.size()));
}

} // namespace orvistan::test
