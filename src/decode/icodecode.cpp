#include "decode/icodecode.h"

#include "pe/bytereader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <bit>
#include <limits>
#include <optional>

namespace orvistan {
namespace {

using pe::ByteReader;

// Where the first image of an .ico file keeps its DIB pieces.
struct DibLayout {
    std::size_t pixels = 0;    // colour rows, bottom row first
    std::size_t mask = 0;      // AND mask rows, bottom row first; a set bit is transparent
    std::size_t bitfields = 0; // red, green and blue masks of a BI_BITFIELDS image, else 0
    int width = 0;
    int height = 0;
    int bits = 0;
};

constexpr std::uint32_t biBitfields = 3;

std::optional<DibLayout> firstDib(const ByteReader& ico) {
    const auto count = ico.u16le(4);
    const auto offset = ico.u32le(18);
    if (!count || *count == 0 || !offset)
        return std::nullopt;
    const auto headerSize = ico.u32le(*offset);
    const auto width = ico.u32le(*offset + 4);
    const auto doubledHeight = ico.u32le(*offset + 8);
    const auto bits = ico.u16le(*offset + 14);
    const auto compression = ico.u32le(*offset + 16);
    const auto coloursUsed = ico.u32le(*offset + 32);
    if (!headerSize || !width || !doubledHeight || !bits || !compression || !coloursUsed)
        return std::nullopt;
    if (*width == 0 || *width > 1024 || *doubledHeight == 0 || *doubledHeight > 2048)
        return std::nullopt;
    std::size_t palette = 0;
    if (*bits <= 8)
        palette = *coloursUsed != 0 && *coloursUsed < (1u << *bits) ? *coloursUsed : (1u << *bits);
    DibLayout layout;
    layout.width = static_cast<int>(*width);
    layout.height = static_cast<int>(*doubledHeight / 2);
    layout.bits = *bits;
    layout.pixels = std::size_t{*offset} + *headerSize + 4 * palette;
    // A 40-byte header keeps BI_BITFIELDS masks after it; larger headers hold them inside.
    if (*compression == biBitfields) {
        layout.bitfields = std::size_t{*offset} + 40;
        if (*headerSize == 40)
            layout.pixels += 12;
    }
    const std::size_t colourRow = (std::size_t{*width} * *bits + 31) / 32 * 4;
    layout.mask = layout.pixels + colourRow * static_cast<std::size_t>(layout.height);
    return layout;
}

std::size_t maskRowBytes(int width) {
    return (static_cast<std::size_t>(width) + 31) / 32 * 4;
}

bool allTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

void applyMask(QImage& image, const ByteReader& ico, const DibLayout& dib) {
    for (int y = 0; y < dib.height; ++y) {
        const auto fromBottom = static_cast<std::size_t>(dib.height - 1 - y);
        const ByteReader mask(
            ico.bytes(dib.mask + fromBottom * maskRowBytes(dib.width), maskRowBytes(dib.width))
                .value_or(std::span<const std::uint8_t>{}));
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < dib.width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            // A mask cut short leaves the rest opaque, as a missing mask would.
            if (const auto bits = mask.u8(ux / 8); bits && (*bits & (0x80 >> (ux % 8))) != 0)
                line[x] = 0;
        }
    }
}

// One colour channel of a packed pixel, scaled to 8 bits.
int channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t top = mask >> shift;
    return static_cast<int>((((pixel & mask) >> shift) * 255 + top / 2) / top);
}

// The colour rows of a 16- or 32-bit image as opaque pixels, or a null image when they are cut
// short.
QImage directColours(const ByteReader& ico, const DibLayout& dib) {
    std::uint32_t red = dib.bits == 16 ? 0x7c00 : 0xff0000;
    std::uint32_t green = dib.bits == 16 ? 0x03e0 : 0x00ff00;
    std::uint32_t blue = dib.bits == 16 ? 0x001f : 0x0000ff;
    if (dib.bitfields != 0) {
        const auto r = ico.u32le(dib.bitfields), g = ico.u32le(dib.bitfields + 4),
                   b = ico.u32le(dib.bitfields + 8);
        if (!r || !g || !b)
            return {};
        red = *r;
        green = *g;
        blue = *b;
    }
    const std::size_t bytesPerPixel = static_cast<std::size_t>(dib.bits) / 8;
    const std::size_t colourRow =
        (static_cast<std::size_t>(dib.width) * static_cast<std::size_t>(dib.bits) + 31) / 32 * 4;
    QImage image(dib.width, dib.height, QImage::Format_ARGB32);
    for (int y = 0; y < dib.height; ++y) {
        const auto fromBottom = static_cast<std::size_t>(dib.height - 1 - y);
        const auto row = ico.bytes(dib.pixels + fromBottom * colourRow, colourRow);
        if (!row)
            return {};
        const ByteReader pixels(*row);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < dib.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(x) * bytesPerPixel;
            const std::uint32_t pixel =
                dib.bits == 16 ? pixels.u16le(at).value_or(0) : pixels.u32le(at).value_or(0);
            line[x] = qRgb(channel(pixel, red), channel(pixel, green), channel(pixel, blue));
        }
    }
    return image;
}

// Where Qt's ICO reader falls short of the desktop: it ignores the AND mask of 24-bit images
// (they come out fully opaque); for 32-bit images whose alpha bytes are all zero (icons made
// before alpha existed) it keeps that alpha, so they come out fully transparent; and it cannot
// read 16-bit images at all. The desktop draws all three through the mask; so do we.
QImage completed(QImage image, const ByteReader& ico) {
    const auto dib = firstDib(ico);
    if (!dib)
        return image;
    if (image.isNull()) {
        if (dib->bits != 16)
            return image;
        image = directColours(ico, *dib);
    } else if (dib->width != image.width() || dib->height != image.height()) {
        return image;
    } else if (dib->bits == 32 && allTransparent(image)) {
        image = directColours(ico, *dib);
    } else if (dib->bits == 24) {
        image = image.convertToFormat(QImage::Format_ARGB32);
    } else {
        return image;
    }
    if (!image.isNull())
        applyMask(image, ico, *dib);
    return image;
}

} // namespace

QImage decodeIcoFile(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    QBuffer buffer;
    buffer.setData(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size())));
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, "ico");
    return completed(reader.read(), ByteReader(bytes));
}

} // namespace orvistan
