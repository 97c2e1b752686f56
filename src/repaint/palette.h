#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// A palette chosen for one picture, and the picture drawn with it: the picture's own colours
// when they are few enough, else a palette libimagequant chooses.
namespace orvistan::repaint {

using Colour = std::array<std::uint8_t, 4>; // red, green, blue, alpha (straight)

struct Paletted {
    std::vector<Colour> palette;
    std::vector<std::uint8_t> indices; // one per pixel, rows top first
};

struct PaletteRequest {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba; // width * height pixels, 4 bytes each, straight alpha
    int maxColours = 256;               // 2..256
    // Pixels that take no part in choosing the colours (a bitmap's masked pixels); they are
    // given an entry of their own, black, which comes first in the palette.
    std::span<const bool> ignored;
    std::vector<Colour> fixed; // colours the palette must hold as they are
    int speed = 4;             // libimagequant's speed, 1 (best) to 10 (fastest)
    // 0 maps each pixel to its nearest entry; up to 1, error diffusion spreads what the palette
    // lacks over neighbours, which on an icon's few pixels reads as noise.
    float dithering = 0.0f;
};

// A picture of no more colours than maxColours (counting the fixed ones) gets exactly those,
// each pixel its own. nullopt when the library refuses the picture (out of memory, a size it
// cannot take).
[[nodiscard]] std::optional<Paletted> quantise(const PaletteRequest& request);

// The picture's own colours as the palette, fixed ones first, in their order, then the others as
// the pixels first show them, when there are no more than most; fully transparent pixels count as
// one colour. nullopt for more.
[[nodiscard]] std::optional<Paletted> exactPalette(std::span<const std::uint8_t> rgba,
                                                   const std::vector<Colour>& fixed,
                                                   std::size_t most);

// One picture's palettes at ever fewer colours: quantised once at the most colours, then each
// shorter palette drawn from that one (its entries clustered by the pixels each holds) and the
// pixels mapped through it, instead of quantising the picture again for every count. Safe to
// ask from several threads.
class PaletteLadder {
public:
    // request.maxColours is the top of the ladder; request.rgba must outlive the ladder.
    explicit PaletteLadder(const PaletteRequest& request);
    PaletteLadder(const PaletteLadder&) = delete;
    PaletteLadder& operator=(const PaletteLadder&) = delete;
    ~PaletteLadder();

    // At most `colours` entries (2 up to the top); nullopt when the picture could not be
    // quantised.
    [[nodiscard]] std::optional<Paletted> at(int colours);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace orvistan::repaint
