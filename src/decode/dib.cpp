#include "decode/dib.h"

#include "decode/picturelimits.h"
#include "pe/bytereader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace orvistan::decode {
namespace {

using pe::ByteReader;

constexpr std::uint32_t biRgb = 0;
constexpr std::uint32_t biBitfields = 3;
// BITMAPFILEHEADER: "BM", the file's size, two reserved words, the offset of the pixels.
constexpr std::size_t fileHeaderSize = 14;
// A BITMAPV4HEADER and later keeps its alpha mask after the three colour masks.
constexpr std::size_t v4HeaderSize = 108;

// Where one bitmap keeps its pieces, every offset into the same bytes.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    bool topDown = false;
    std::size_t palette = 0;      // the colour table: blue, green, red, unused
    std::size_t paletteCount = 0; // its entries
    std::size_t pixels = 0;       // colour rows
    std::size_t mask = 0;         // AND mask rows of an icon; a set bit is transparent
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0; // 16- and 32-bit channel masks
};

std::size_t rowBytes(std::uint32_t width, std::uint32_t bits) {
    return (std::size_t{width} * bits + 31) / 32 * 4;
}

// One channel of a packed pixel, scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t top = mask >> shift;
    return static_cast<std::uint8_t>((std::uint64_t{(pixel & mask) >> shift} * 255 + top / 2) /
                                     top);
}

// 255 / a in single precision as icon images with alpha have always been read here: the
// processor's reciprocal estimate refined by one Newton step, which puts a channel that lies
// halfway between two levels on the same side as before. Either side premultiplies back to the
// same channel, so the desktop draws the same pixels.
float inverseTimes255(std::uint32_t a) {
#if defined(__SSE__) || defined(_M_X64)
    const __m128 alpha = _mm_set_ss(static_cast<float>(a));
    __m128 inverse = _mm_rcp_ss(alpha);
    inverse =
        _mm_sub_ss(_mm_add_ss(inverse, inverse), _mm_mul_ss(inverse, _mm_mul_ss(inverse, alpha)));
    return _mm_cvtss_f32(_mm_mul_ss(inverse, _mm_set_ss(255.0f)));
#else
    return 255.0f / static_cast<float>(a);
#endif
}

// The desktop composes icons from premultiplied 8-bit channels: a partly transparent pixel keeps
// what that rounding keeps (c * a / 255 rounded, then back, rounded to even).
void premultipliedRoundTrip(std::uint8_t* pixel) {
    const std::uint32_t a = pixel[3];
    if (a == 255)
        return;
    if (a == 0) {
        pixel[0] = pixel[1] = pixel[2] = 0;
        return;
    }
    const float inverse = inverseTimes255(a);
    for (int c = 0; c < 3; ++c) {
        std::uint32_t t = pixel[c] * a;
        t = (t + ((t >> 8) & 0xff) + 0x80) >> 8;
        const float back = std::nearbyint(static_cast<float>(t) * inverse);
        pixel[c] = static_cast<std::uint8_t>(std::min(255.0f, back));
    }
}

// The colour rows of layout as straight RGBA, every alpha 255 but a 32-bit image's own.
std::optional<Rgba> colours(const ByteReader& reader, const Layout& layout, bool ownAlpha) {
    Rgba image;
    image.width = layout.width;
    image.height = layout.height;
    image.pixels.resize(std::size_t{layout.width} * layout.height * 4);
    const std::size_t row = rowBytes(layout.width, layout.bits);
    std::vector<std::uint8_t> table(layout.paletteCount * 4);
    for (std::size_t i = 0; i < layout.paletteCount; ++i) {
        const auto entry = reader.bytes(layout.palette + i * 4, 4);
        if (!entry)
            return std::nullopt;
        table[i * 4] = (*entry)[2];
        table[i * 4 + 1] = (*entry)[1];
        table[i * 4 + 2] = (*entry)[0];
        table[i * 4 + 3] = 0xff;
    }
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        const std::size_t stored = layout.topDown ? y : layout.height - 1 - y;
        const auto bytes = reader.bytes(layout.pixels + stored * row, row);
        if (!bytes)
            return std::nullopt;
        const ByteReader line(*bytes);
        std::uint8_t* out = image.pixels.data() + image.at(0, y);
        for (std::uint32_t x = 0; x < layout.width; ++x, out += 4) {
            if (layout.bits <= 8) {
                const std::size_t bit = std::size_t{x} * layout.bits;
                const std::uint32_t byte = line.u8(bit / 8).value_or(0);
                const std::uint32_t index =
                    (byte >> (8 - layout.bits - bit % 8)) & ((1u << layout.bits) - 1);
                // An index past a short table is black, as the desktop draws it.
                if (index < layout.paletteCount)
                    std::copy_n(&table[std::size_t{index} * 4], 4, out);
                else
                    out[3] = 0xff;
                continue;
            }
            if (layout.bits == 24) {
                out[0] = (*bytes)[std::size_t{x} * 3 + 2];
                out[1] = (*bytes)[std::size_t{x} * 3 + 1];
                out[2] = (*bytes)[std::size_t{x} * 3];
                out[3] = 0xff;
                continue;
            }
            const std::uint32_t pixel = layout.bits == 16
                                            ? line.u16le(std::size_t{x} * 2).value_or(0)
                                            : line.u32le(std::size_t{x} * 4).value_or(0);
            out[0] = channel(pixel, layout.red);
            out[1] = channel(pixel, layout.green);
            out[2] = channel(pixel, layout.blue);
            out[3] = ownAlpha ? channel(pixel, layout.alpha) : std::uint8_t{0xff};
        }
    }
    return image;
}

void applyMask(Rgba& image, const ByteReader& reader, const Layout& layout) {
    const std::size_t row = rowBytes(layout.width, 1);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        const std::size_t stored = layout.height - 1 - y;
        // A mask cut short leaves the rest opaque, as a missing mask would.
        const ByteReader mask(reader.bytes(layout.mask + stored * row, row)
                                  .value_or(std::span<const std::uint8_t>{}));
        for (std::uint32_t x = 0; x < layout.width; ++x)
            if (const auto bits = mask.u8(x / 8); bits && (*bits & (0x80 >> (x % 8))) != 0)
                std::fill_n(image.pixels.begin() + static_cast<long>(image.at(x, y)), 4, 0);
    }
}

// The channel masks of a 16- or 32-bit bitmap: its own bit fields, or the defaults (5-5-5 and
// 8-8-8 with alpha on top).
bool readMasks(const ByteReader& reader, std::size_t at, std::uint32_t compression,
               std::size_t alphaAt, Layout& layout) {
    if (compression == biBitfields) {
        const auto r = reader.u32le(at), g = reader.u32le(at + 4), b = reader.u32le(at + 8);
        if (!r || !g || !b)
            return false;
        layout.red = *r;
        layout.green = *g;
        layout.blue = *b;
        layout.alpha = alphaAt ? reader.u32le(alphaAt).value_or(0) : 0;
        return true;
    }
    if (layout.bits == 16) {
        layout.red = 0x7c00;
        layout.green = 0x03e0;
        layout.blue = 0x001f;
    } else {
        layout.red = 0xff0000;
        layout.green = 0x00ff00;
        layout.blue = 0x0000ff;
        layout.alpha = 0xff000000;
    }
    return true;
}

} // namespace

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string tooManyPixels(std::uint64_t width, std::uint64_t height, std::uint64_t pixelsLeft) {
    const std::string reason = "it is " + sizeText(width, height) + " pixels, ";
    if (width > limits::longestSide || height > limits::longestSide)
        return reason + "longer than the " + std::to_string(limits::longestSide) +
               " pixels a side may be";
    if (width * height <= pixelsLeft)
        return {};
    if (pixelsLeft < limits::mostPixels)
        return reason + "more than the " + std::to_string(pixelsLeft) +
               " pixels left of the pictures' budget of " +
               std::to_string(limits::mostPixels >> 20) + " million";
    return reason + "more than the " + std::to_string(limits::mostPixels >> 20) +
           " million pixels a picture may hold";
}

Decoded decodeIconDib(std::span<const std::uint8_t> image, const pe::ImageFormat& format) {
    Decoded decoded;
    const ByteReader reader(image);
    Layout layout;
    layout.width = format.width;
    layout.height = format.height;
    layout.bits = format.bitCount;
    layout.palette = format.headerSize;
    layout.paletteCount = pe::dibTableEntries(format.bitCount, format.coloursUsed);
    layout.pixels = std::size_t{format.headerSize} + 4 * layout.paletteCount;
    if (format.bitCount > 8) {
        // A 40-byte header keeps bit fields after it; larger headers hold them inside.
        if (!readMasks(reader, 40, format.compression, 0, layout)) {
            decoded.failure = "it is a damaged bitmap";
            return decoded;
        }
        if (format.compression == biBitfields && format.headerSize == 40)
            layout.pixels += 12;
    }
    layout.mask = layout.pixels + rowBytes(layout.width, layout.bits) * layout.height;
    const bool own = format.bitCount == 32;
    auto pixels = colours(reader, layout, own);
    if (!pixels) {
        decoded.failure = "it is a damaged bitmap: its colours are cut short";
        return decoded;
    }
    if (own && !drawsNothing(*pixels)) {
        for (std::size_t i = 0; i < pixels->pixels.size(); i += 4)
            premultipliedRoundTrip(&pixels->pixels[i]);
    } else {
        if (own)
            for (std::size_t i = 3; i < pixels->pixels.size(); i += 4)
                pixels->pixels[i] = 0xff;
        applyMask(*pixels, reader, layout);
    }
    decoded.image = std::move(*pixels);
    return decoded;
}

bool isBmpFile(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

Decoded decodeBmpFile(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    Decoded decoded;
    const ByteReader reader(bytes);
    const auto pixelsAt = reader.u32le(10);
    const auto headerSize = reader.u32le(fileHeaderSize);
    const auto width = reader.u32le(fileHeaderSize + 4);
    const auto rawHeight = reader.u32le(fileHeaderSize + 8);
    const auto bits = reader.u16le(fileHeaderSize + 14);
    const auto compression = reader.u32le(fileHeaderSize + 16);
    const auto coloursUsed = reader.u32le(fileHeaderSize + 32);
    if (!pixelsAt || !headerSize || !width || !rawHeight || !bits || !compression || !coloursUsed ||
        *headerSize < 40) {
        decoded.failure = "it is a damaged bitmap";
        return decoded;
    }
    const auto signedHeight = static_cast<std::int32_t>(*rawHeight);
    const auto signedWidth = static_cast<std::int32_t>(*width);
    if (signedWidth <= 0 || signedHeight == 0 || signedHeight == INT32_MIN) {
        decoded.failure = "it is a damaged bitmap: it gives no size";
        return decoded;
    }
    Layout layout;
    layout.width = static_cast<std::uint32_t>(signedWidth);
    layout.height = static_cast<std::uint32_t>(signedHeight < 0 ? -signedHeight : signedHeight);
    layout.topDown = signedHeight < 0;
    layout.bits = *bits;
    if (auto failure = tooManyPixels(layout.width, layout.height, pixelsLeft); !failure.empty()) {
        decoded.failure = std::move(failure);
        return decoded;
    }
    const bool palette = *bits == 1 || *bits == 4 || *bits == 8;
    const bool direct = *bits == 16 || *bits == 24 || *bits == 32;
    if ((!palette && !direct) ||
        (*compression != biRgb && !(*compression == biBitfields && (*bits == 16 || *bits == 32)))) {
        decoded.failure = "it is a bitmap of " + std::to_string(*bits) + " bits with compression " +
                          std::to_string(*compression) +
                          "; only uncompressed bitmaps of 1 to 32 bits are read";
        return decoded;
    }
    const std::size_t info = fileHeaderSize;
    layout.palette = info + *headerSize;
    layout.paletteCount = pe::dibTableEntries(*bits, *coloursUsed);
    layout.pixels = *pixelsAt;
    bool ownAlpha = false;
    if (direct && *bits != 24) {
        const bool v4 = *headerSize >= v4HeaderSize;
        if (!readMasks(reader, info + 40, *compression, v4 ? info + 52 : 0, layout)) {
            decoded.failure = "it is a damaged bitmap";
            return decoded;
        }
        // Only a header with an alpha mask says a 32-bit bitmap's fourth byte is alpha; plain
        // ones leave it unused, and they are opaque.
        ownAlpha = *compression == biBitfields && layout.alpha != 0;
    }
    auto pixels = colours(reader, layout, ownAlpha);
    if (!pixels) {
        decoded.failure = "it is a damaged bitmap: its colours are cut short";
        return decoded;
    }
    decoded.image = std::move(*pixels);
    return decoded;
}

} // namespace orvistan::decode
