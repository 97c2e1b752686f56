#pragma once

#include "repaint/rgba.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Turning a picture into one icon image: in the bytes of the image it replaces, or at a kind and
// length of its own when its group's bytes are divided anew.
namespace orvistan::repaint {

// The image to replace, as it stands in the program: its bytes from the first header byte (or
// the PNG signature) to the last byte of its block, as the group's directory sizes it.
struct Slot {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> original;
};

// How the new image was made, for the plan a user reads.
enum class Method {
    Copied,          // an .ico image of exactly this kind, taken byte for byte
    Bitmap,          // a DIB of the image's depth
    Png,             // a PNG holding every pixel of the picture
    PngFewerColours, // a PNG of a palette chosen for the picture (colours says how many)
};

struct Encoded {
    bool fits = false;
    std::vector<std::uint8_t> bytes; // exactly original.size() bytes when it fits in place
    Method method = Method::Bitmap;
    std::uint32_t bitCount = 0;     // the image's depth (a PNG counts as 32)
    std::uint32_t colours = 0;      // colours used, when a palette or a colour limit was chosen
    std::uint8_t pngColourType = 0; // a PNG's: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    std::size_t needed = 0; // bytes the smallest encoding found takes (PNG), else the slot's
    std::string why;        // when it does not fit or the slot cannot be read
};

// The slot's image made anew from picture, which is already at the slot's width and height, in
// exactly the slot's bytes: a DIB keeps its header and depth; a PNG may take any colour type.
// A slot whose header is damaged or of a kind that cannot be rewritten gives fits == false and
// why.
[[nodiscard]] Encoded encodeImage(const Slot& slot, const Rgba& picture);

// A DIB of the picture's size at bitCount (1, 4, 8, 24 or 32) bits with a BITMAPINFOHEADER of
// its own, at exactly the length its pixels need. colours, when given below the depth's full
// table (2 or more), is the colour table's length, stored as biClrUsed.
[[nodiscard]] Encoded encodeBitmap(const Rgba& picture, std::uint16_t bitCount,
                                   std::uint32_t colours = 0);

// When the source is itself an icon image (from an .ico file): its bytes are used as they are
// when they have exactly the slot's size, depth and length, and the header is one the desktop
// accepts.
[[nodiscard]] bool sameKind(const Slot& slot, std::span<const std::uint8_t> iconImage);

} // namespace orvistan::repaint
