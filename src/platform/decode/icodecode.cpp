#include "icodecode.h"

#include "bytereader.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <limits>
#include <optional>

namespace orvistan {
namespace {

using pe::ByteReader;

// Where the first image of an .ico file keeps its DIB pieces.
struct DibLayout {
    std::size_t pixels = 0; // colour rows, bottom row first
    std::size_t mask = 0;   // AND mask rows, bottom row first; a set bit is transparent
    int width = 0;
    int height = 0;
    int bits = 0;
};

std::optional<DibLayout> firstDib(const ByteReader& ico) {
    const auto count = ico.u16le(4);
    const auto offset = ico.u32le(18);
    if (!count || *count == 0 || !offset)
        return std::nullopt;
    const auto headerSize = ico.u32le(*offset);
    const auto width = ico.u32le(*offset + 4);
    const auto doubledHeight = ico.u32le(*offset + 8);
    const auto bits = ico.u16le(*offset + 14);
    const auto coloursUsed = ico.u32le(*offset + 32);
    if (!headerSize || !width || !doubledHeight || !bits || !coloursUsed)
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

// Qt's ICO reader ignores the AND mask of 24-bit images (they come out fully opaque) and, for
// 32-bit images whose alpha bytes are all zero (icons made before alpha existed), keeps that
// alpha, so they come out fully transparent. The desktop draws both through the mask; so do we.
QImage withMaskApplied(QImage image, const ByteReader& ico) {
    const auto dib = firstDib(ico);
    if (!dib || dib->width != image.width() || dib->height != image.height())
        return image;
    const bool rebuildColours = dib->bits == 32 && allTransparent(image);
    if (dib->bits != 24 && !rebuildColours)
        return image;
    image = image.convertToFormat(QImage::Format_ARGB32);
    const std::size_t colourRow = (static_cast<std::size_t>(dib->width) * 32 + 31) / 32 * 4;
    for (int y = 0; y < dib->height; ++y) {
        const auto fromBottom = static_cast<std::size_t>(dib->height - 1 - y);
        const ByteReader mask(
            ico.bytes(dib->mask + fromBottom * maskRowBytes(dib->width), maskRowBytes(dib->width))
                .value_or(std::span<const std::uint8_t>{}));
        const ByteReader colours(rebuildColours
                                     ? ico.bytes(dib->pixels + fromBottom * colourRow, colourRow)
                                           .value_or(std::span<const std::uint8_t>{})
                                     : std::span<const std::uint8_t>{});
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < dib->width; ++x) {
            const auto ux = static_cast<std::size_t>(x);
            if (const auto bgr = colours.bytes(4 * ux, 3))
                line[x] = qRgb((*bgr)[2], (*bgr)[1], (*bgr)[0]);
            // A mask cut short leaves the rest opaque, as a missing mask would.
            if (const auto bits = mask.u8(ux / 8); bits && (*bits & (0x80 >> (ux % 8))) != 0)
                line[x] = 0;
        }
    }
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
    QImage image = reader.read();
    if (image.isNull())
        return image;
    return withMaskApplied(std::move(image), ByteReader(bytes));
}

} // namespace orvistan
