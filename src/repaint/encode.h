#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Turning a picture into one icon image that takes exactly the bytes of the image it replaces, so
// that nothing else in the program moves.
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
    Bitmap,          // a DIB: header kept, colour table, pixels and mask rewritten
    Png,             // a PNG of the same size and colour type, padded to the slot
    PngFewerColours, // as Png, after reducing the picture to fewer colours
};

struct Encoded {
    bool fits = false;
    std::vector<std::uint8_t> bytes; // exactly original.size() bytes when it fits
    Method method = Method::Bitmap;
    std::uint32_t bitCount = 0; // the slot's depth (32 for an RGBA PNG, 24 for RGB)
    std::uint32_t colours = 0;  // colours used, when a palette or a colour limit was chosen
    std::size_t needed = 0;     // bytes the smallest encoding found takes (PNG), else the slot's
    std::string why;            // when it does not fit or the slot cannot be read
};

// The slot's image made anew from picture, which is already at the slot's width and height
// (ARGB32, premultiplied or not). Reads the slot's header through a bounds-checked reader: a
// slot whose header is damaged or of a kind that cannot be rewritten gives fits == false and why.
[[nodiscard]] Encoded encodeImage(const Slot& slot, const QImage& picture);

// When the source is itself an icon image (from an .ico file): its bytes are used as they are
// when they have exactly the slot's size, depth and length.
[[nodiscard]] bool sameKind(const Slot& slot, std::span<const std::uint8_t> iconImage);

} // namespace orvistan::repaint
