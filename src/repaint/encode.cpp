#include "repaint/encode.h"

#include "pe/bytereader.h"
#include "repaint/palette.h"
#include "repaint/pngencode.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace orvistan::repaint {
namespace {

using pe::ByteReader;

// BITMAPINFOHEADER: the only header icon images use.
constexpr std::uint32_t infoHeaderSize = 40;
constexpr std::uint32_t biRgb = 0;
// Alpha below half is transparent, for the mask and for the colours that are counted.
constexpr int opaqueFrom = 128;
constexpr std::uint32_t largestSide = 1024;

struct DibHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0; // of the picture: half the header's, which counts the mask too
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

std::optional<DibHeader> readDibHeader(std::span<const std::uint8_t> bytes) {
    const ByteReader reader(bytes);
    const auto size = reader.u32le(0);
    const auto width = reader.u32le(4), doubled = reader.u32le(8);
    const auto bits = reader.u16le(14);
    const auto compression = reader.u32le(16), used = reader.u32le(32);
    if (!size || *size != infoHeaderSize || !width || !doubled || !bits || !compression || !used)
        return std::nullopt;
    return DibHeader{*width, *doubled / 2, *bits, *compression, *used};
}

std::size_t rowBytes(std::size_t width, std::size_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// The picture at the image's size as straight RGBA bytes, rows top first.
std::vector<std::uint8_t> rgbaOf(const QImage& picture, std::uint32_t width, std::uint32_t height) {
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    QImage image = picture.isNull() ? QImage(w, h, QImage::Format_RGBA8888) : picture;
    if (picture.isNull())
        image.fill(Qt::transparent);
    if (image.width() != w || image.height() != h)
        image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{width} * height * 4);
    for (int y = 0; y < h; ++y) {
        const auto* line = image.constScanLine(y);
        out.insert(out.end(), line, line + std::size_t{width} * 4);
    }
    return out;
}

Encoded failed(Encoded out, std::string why) {
    out.fits = false;
    out.bytes.clear();
    out.why = std::move(why);
    return out;
}

Encoded encodeBitmap(std::span<const std::uint8_t> original, const QImage& picture) {
    Encoded out;
    out.method = Method::Bitmap;
    out.needed = original.size();
    const auto header = readDibHeader(original);
    if (!header)
        return failed(out, "the image's header is cut short or not a BITMAPINFOHEADER");
    out.bitCount = header->bitCount;
    const std::uint32_t bits = header->bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return failed(out, "a " + std::to_string(bits) + "-bit image cannot be rewritten");
    if (header->compression != biRgb)
        return failed(out, "a compressed bitmap (compression " +
                               std::to_string(header->compression) + ") cannot be rewritten");
    if (header->width == 0 || header->height == 0 || header->width > largestSide ||
        header->height > largestSide)
        return failed(out, "a bitmap of " + std::to_string(header->width) + "x" +
                               std::to_string(header->height) + " pixels is not an icon image");

    std::size_t tableEntries = 0;
    if (bits <= 8) {
        const std::uint32_t full = 1u << bits;
        if (header->coloursUsed > full)
            return failed(out, "a colour table of " + std::to_string(header->coloursUsed) +
                                   " entries does not belong to a " + std::to_string(bits) +
                                   "-bit image");
        tableEntries = header->coloursUsed == 0 ? full : header->coloursUsed;
    } else if (header->coloursUsed != 0) {
        // Readers disagree on whether such a table is there; a guess would shift every row.
        return failed(out, "a " + std::to_string(bits) + "-bit image with a colour table of " +
                               std::to_string(header->coloursUsed) +
                               " entries cannot be rewritten");
    }

    const std::size_t width = header->width, height = header->height;
    const std::size_t colourRow = rowBytes(width, bits), maskRow = rowBytes(width, 1);
    const std::size_t tableAt = infoHeaderSize;
    const std::size_t pixelsAt = tableAt + 4 * tableEntries;
    const std::size_t maskAt = pixelsAt + colourRow * height;
    const std::size_t needed = maskAt + maskRow * height;
    if (needed > original.size()) {
        out.needed = needed;
        return failed(out, "the image needs " + std::to_string(needed) +
                               " bytes, its block holds " + std::to_string(original.size()));
    }

    const auto rgba = rgbaOf(picture, header->width, header->height);
    const std::size_t pixels = width * height;
    auto transparent = std::make_unique<bool[]>(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        transparent[i] = rgba[i * 4 + 3] < opaqueFrom;

    std::vector<std::uint8_t> bytes(original.begin(), original.end());
    std::fill(bytes.begin() + static_cast<long>(tableAt), bytes.begin() + static_cast<long>(needed),
              0);

    if (bits <= 8) {
        PaletteRequest request;
        request.width = static_cast<int>(width);
        request.height = static_cast<int>(height);
        request.rgba = rgba;
        request.maxColours = static_cast<int>(tableEntries);
        request.ignored = std::span<const bool>(transparent.get(), pixels);
        if (bits == 1)
            request.fixed = {Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}};
        // Partly transparent pixels the mask leaves drawn count at their own colour.
        std::vector<std::uint8_t> opaque = rgba;
        for (std::size_t i = 0; i < pixels; ++i)
            opaque[i * 4 + 3] = 255;
        request.rgba = opaque;
        if (tableEntries < 2) {
            // One entry: every pixel is that colour, black; the mask does the rest.
            out.colours = 1;
        } else {
            const auto paletted = quantise(request);
            if (!paletted)
                return failed(out, "no palette could be chosen for the picture");
            if (paletted->palette.size() > tableEntries)
                return failed(out, "the palette does not fit the image's colour table");
            out.colours = static_cast<std::uint32_t>(paletted->palette.size());
            for (std::size_t i = 0; i < paletted->palette.size(); ++i) {
                const auto& c = paletted->palette[i];
                bytes[tableAt + 4 * i] = c[2];
                bytes[tableAt + 4 * i + 1] = c[1];
                bytes[tableAt + 4 * i + 2] = c[0];
            }
            for (std::size_t y = 0; y < height; ++y) {
                const std::size_t row = pixelsAt + (height - 1 - y) * colourRow;
                for (std::size_t x = 0; x < width; ++x) {
                    const std::uint8_t index = paletted->indices[y * width + x];
                    const std::size_t bit = x * bits;
                    const auto shift = static_cast<unsigned>(8 - bits - bit % 8);
                    bytes[row + bit / 8] =
                        static_cast<std::uint8_t>(bytes[row + bit / 8] | (index << shift));
                }
            }
        }
    } else {
        const std::size_t step = bits / 8;
        for (std::size_t y = 0; y < height; ++y) {
            const std::size_t row = pixelsAt + (height - 1 - y) * colourRow;
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t i = y * width + x;
                const std::uint8_t alpha = rgba[i * 4 + 3];
                // A 24-bit masked pixel must be black, as the desktop XORs it onto the screen;
                // a 32-bit one keeps its colour for the desktop that blends by alpha.
                if (bits == 24 && transparent[i])
                    continue;
                if (alpha == 0)
                    continue;
                bytes[row + x * step] = rgba[i * 4 + 2];
                bytes[row + x * step + 1] = rgba[i * 4 + 1];
                bytes[row + x * step + 2] = rgba[i * 4];
                if (bits == 32)
                    bytes[row + x * step + 3] = alpha;
            }
        }
    }

    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t row = maskAt + (height - 1 - y) * maskRow;
        for (std::size_t x = 0; x < width; ++x)
            if (transparent[y * width + x])
                bytes[row + x / 8] =
                    static_cast<std::uint8_t>(bytes[row + x / 8] | (0x80u >> (x % 8)));
    }
    out.fits = true;
    out.bytes = std::move(bytes);
    return out;
}

} // namespace

Encoded encodeImage(const Slot& slot, const QImage& picture) {
    if (isPng(slot.original)) {
        const auto header = readPngHeader(slot.original);
        if (!header) {
            Encoded out;
            out.method = Method::Png;
            out.needed = slot.original.size();
            out.why = "the PNG image's header is cut short";
            return out;
        }
        // Sizes the encoder refuses are refused before the picture is scaled to them.
        if (header->width == 0 || header->height == 0 || header->width > largestPngSide ||
            header->height > largestPngSide)
            return encodePng(slot.original, *header, {});
        return encodePng(slot.original, *header, rgbaOf(picture, header->width, header->height));
    }
    return encodeBitmap(slot.original, picture);
}

bool sameKind(const Slot& slot, std::span<const std::uint8_t> iconImage) {
    if (iconImage.size() != slot.original.size())
        return false;
    if (isPng(slot.original) || isPng(iconImage)) {
        const auto ours = readPngHeader(slot.original), theirs = readPngHeader(iconImage);
        return ours && theirs && ours->width == theirs->width && ours->height == theirs->height &&
               ours->bitDepth == theirs->bitDepth && ours->colourType == theirs->colourType;
    }
    const auto ours = readDibHeader(slot.original), theirs = readDibHeader(iconImage);
    return ours && theirs && ours->width == theirs->width && ours->height == theirs->height &&
           ours->bitCount == theirs->bitCount && ours->compression == theirs->compression &&
           ours->coloursUsed == theirs->coloursUsed;
}

} // namespace orvistan::repaint
