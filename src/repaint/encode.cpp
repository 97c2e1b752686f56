#include "repaint/encode.h"

#include "pe/bytewriter.h"

#include "pe/iconimage.h"
#include "repaint/palette.h"
#include "repaint/pngencode.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvistan::repaint {
namespace {

constexpr std::uint32_t biRgb = 0;
// Alpha below half is transparent, for the mask and for the colours that are counted.
constexpr int opaqueFrom = 128;
// libimagequant's speed for a bitmap's table: an icon's few thousand pixels leave little for its
// slower searches to find, and the picture is mapped to the table without dithering either way.
constexpr int bitmapQuantiserSpeed = 8;

// Rows are padded to a multiple of 4 bytes. Five pixels at 24 bits take 120 bits, and (120 + 31) /
// 32 * 4 gives 16 bytes, one more than the 15 the pixels fill.
std::size_t rowBytes(std::size_t width, std::size_t bits) {
    return (width * bits + 31) / 32 * 4;
}

// Takes the result as filled in so far, so the method, depth and needed size already set still
// reach the caller beside the reason; half-made bytes do not.
Encoded failed(Encoded out, std::string why) {
    out.fits = false;
    out.bytes.clear();
    out.why = std::move(why);
    return out;
}

// Where a DIB's parts lie: the colour table after the header, the colour rows, the mask rows,
// each row padded to 4 bytes, and the end of them all.
struct DibLayout {
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t colourRow = 0;
    std::size_t maskRow = 0;
    std::size_t tableAt = 0;
    std::size_t pixelsAt = 0;
    std::size_t maskAt = 0;
    std::size_t end = 0;
};

DibLayout dibLayout(const Rgba& picture, std::uint32_t bits, std::size_t tableEntries) {
    DibLayout at;
    at.width = picture.width;
    at.height = picture.height;
    at.colourRow = rowBytes(at.width, bits);
    at.maskRow = rowBytes(at.width, 1);
    at.tableAt = pe::bitmapInfoHeaderSize;
    at.pixelsAt = at.tableAt + 4 * tableEntries;
    at.maskAt = at.pixelsAt + at.colourRow * at.height;
    at.end = at.maskAt + at.maskRow * at.height;
    return at;
}

// A palette of at most tableEntries colours chosen for the picture, in the colour table, and
// each pixel's index in the colour rows; why, when none can be. out.colours says how many.
std::optional<std::string> drawPaletted(std::vector<std::uint8_t>& bytes, const Rgba& picture,
                                        std::uint32_t bits, std::size_t tableEntries,
                                        const DibLayout& at, std::span<const bool> transparent,
                                        Encoded& out) {
    if (tableEntries < 2) {
        // One entry: every pixel is that colour, black; the mask does the rest.
        out.colours = 1;
        return std::nullopt;
    }
    const std::vector<std::uint8_t>& rgba = picture.pixels;
    PaletteRequest request;
    request.width = static_cast<int>(at.width);
    request.height = static_cast<int>(at.height);
    request.maxColours = static_cast<int>(tableEntries);
    // Black and white keep the library's careful dithering, which its fast speeds skip.
    request.speed = bits == 1 ? 4 : bitmapQuantiserSpeed;
    request.ignored = transparent;
    // Black and white hold shading only as a pattern of dots; with a palette of its own an
    // image is closest to the picture when each pixel takes its nearest colour.
    if (bits == 1) {
        request.fixed = {Colour{0, 0, 0, 255}, Colour{255, 255, 255, 255}};
        request.dithering = 1.0f;
    }
    // Partly transparent pixels the mask leaves drawn count at their own colour.
    std::vector<std::uint8_t> opaque = rgba;
    for (std::size_t i = 0; i < transparent.size(); ++i)
        opaque[i * 4 + 3] = 255;
    request.rgba = opaque;
    const auto paletted = quantise(request);
    if (!paletted)
        return "no palette could be chosen for the picture";
    if (paletted->palette.size() > tableEntries)
        return "the palette does not fit the image's colour table";
    out.colours = static_cast<std::uint32_t>(paletted->palette.size());
    for (std::size_t i = 0; i < paletted->palette.size(); ++i) {
        const auto& c = paletted->palette[i];
        bytes[at.tableAt + 4 * i] = c[2];
        bytes[at.tableAt + 4 * i + 1] = c[1];
        bytes[at.tableAt + 4 * i + 2] = c[0];
    }
    for (std::size_t y = 0; y < at.height; ++y) {
        const std::size_t row = at.pixelsAt + (at.height - 1 - y) * at.colourRow;
        for (std::size_t x = 0; x < at.width; ++x) {
            const std::uint8_t index = paletted->indices[y * at.width + x];
            const std::size_t bit = x * bits;
            const auto shift = static_cast<unsigned>(8 - bits - bit % 8);
            bytes[row + bit / 8] =
                static_cast<std::uint8_t>(bytes[row + bit / 8] | (index << shift));
        }
    }
    return std::nullopt;
}

// Each pixel's own colour, in BGR (and alpha at 32 bits), the rows from the bottom.
void drawTrueColour(std::vector<std::uint8_t>& bytes, const Rgba& picture, std::uint32_t bits,
                    const DibLayout& at, std::span<const bool> transparent) {
    const std::vector<std::uint8_t>& rgba = picture.pixels;
    const std::size_t step = bits / 8;
    for (std::size_t y = 0; y < at.height; ++y) {
        const std::size_t row = at.pixelsAt + (at.height - 1 - y) * at.colourRow;
        for (std::size_t x = 0; x < at.width; ++x) {
            const std::size_t i = y * at.width + x;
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

// The AND mask: a set bit for each pixel the desktop leaves transparent.
void drawMask(std::vector<std::uint8_t>& bytes, const DibLayout& at,
              std::span<const bool> transparent) {
    for (std::size_t y = 0; y < at.height; ++y) {
        const std::size_t row = at.maskAt + (at.height - 1 - y) * at.maskRow;
        for (std::size_t x = 0; x < at.width; ++x)
            if (transparent[y * at.width + x])
                bytes[row + x / 8] =
                    static_cast<std::uint8_t>(bytes[row + x / 8] | (0x80u >> (x % 8)));
    }
}

// The picture drawn into a DIB whose header is already in `bytes`: the colour table, the colour
// rows and the mask rows are written, every byte up to their end cleared first.
Encoded drawBitmap(std::vector<std::uint8_t> bytes, const Rgba& picture, std::uint32_t bits,
                   std::size_t tableEntries) {
    Encoded out;
    out.method = Method::Bitmap;
    out.bitCount = bits;
    const DibLayout at = dibLayout(picture, bits, tableEntries);
    out.needed = at.end;
    const std::size_t pixels = at.width * at.height;
    if (bytes.size() < at.end || picture.pixels.size() != pixels * 4)
        return failed(out, "the picture is not the image's size");
    std::fill(bytes.begin() + static_cast<long>(at.tableAt),
              bytes.begin() + static_cast<long>(at.end), 0);
    auto transparent = std::make_unique<bool[]>(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        transparent[i] = picture.pixels[i * 4 + 3] < opaqueFrom;
    const std::span<const bool> masked(transparent.get(), pixels);

    if (bits <= 8) {
        if (auto why = drawPaletted(bytes, picture, bits, tableEntries, at, masked, out))
            return failed(out, std::move(*why));
    } else {
        drawTrueColour(bytes, picture, bits, at, masked);
    }
    drawMask(bytes, at, masked);
    out.fits = true;
    out.bytes = std::move(bytes);
    return out;
}

// The whole block is copied and drawn over, so the header fields and any bytes after the mask stay
// as they were. The header's own width, height and depth decide the layout.
Encoded bitmapInPlace(std::span<const std::uint8_t> original, const Rgba& picture) {
    Encoded out;
    out.method = Method::Bitmap;
    out.needed = original.size();
    // The minimum matters for a short block: asking a span for more than it holds is undefined.
    const auto header = pe::probeImage(
        original.first(std::min(original.size(), pe::imageProbeSize)), pe::maxImageBytes);
    if (!header || header->png || original.size() < pe::imageProbeSize ||
        header->headerSize != pe::bitmapInfoHeaderSize)
        return failed(out, "the image's header is cut short or not a BITMAPINFOHEADER");
    out.bitCount = header->bitCount;
    const std::uint32_t bits = header->bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return failed(out, "a " + std::to_string(bits) + "-bit image cannot be rewritten");
    if (header->compression != biRgb)
        return failed(out, "a compressed bitmap (compression " +
                               std::to_string(header->compression) + ") cannot be rewritten");
    // An index of this depth cannot reach further entries: 4 bits address 16 colours at most.
    if (bits <= 8 && header->coloursUsed > (1u << bits))
        return failed(out, "a colour table of " + std::to_string(header->coloursUsed) +
                               " entries does not belong to a " + std::to_string(bits) +
                               "-bit image");
    if (bits > 8 && header->coloursUsed != 0)
        // Readers disagree on whether such a table is there; a guess would shift every row.
        return failed(out, "a " + std::to_string(bits) + "-bit image with a colour table of " +
                               std::to_string(header->coloursUsed) +
                               " entries cannot be rewritten");
    const std::uint32_t table = pe::dibTableEntries(header->bitCount, header->coloursUsed);
    // Kept in 64 bits until it has been compared with the block, so narrowing cannot make an
    // oversized image look small.
    const std::uint64_t needed =
        pe::dibImageBytes(header->width, header->height, header->bitCount, table);
    if (needed > original.size()) {
        out.needed = static_cast<std::size_t>(needed);
        return failed(out, "the image needs " + std::to_string(needed) +
                               " bytes, its block holds " + std::to_string(original.size()));
    }
    // Nothing is scaled here; the picture must already have the size the header gives.
    if (picture.width != header->width || picture.height != header->height)
        return failed(out, "the picture is not the image's size");
    Encoded made = drawBitmap({original.begin(), original.end()}, picture, bits, table);
    // drawBitmap reports only the bytes it laid out; in place, the figure wanted is the whole
    // block.
    made.needed = original.size();
    return made;
}

Encoded pngInPlace(std::span<const std::uint8_t> original, const Rgba& picture) {
    Encoded out;
    out.method = Method::Png;
    out.bitCount = 32;
    out.needed = original.size();
    const auto header = pe::probeImage(
        original.first(std::min(original.size(), pe::imageProbeSize)), pe::maxImageBytes);
    if (!header || !header->png)
        return failed(out, "the PNG image's header is cut short or damaged");
    if (picture.width != header->width || picture.height != header->height)
        return failed(out, "the picture is not the image's size");
    std::size_t smallest = SIZE_MAX;
    const auto take = [&](const std::optional<Png>& png) {
        if (!png)
            return false;
        smallest = std::min(smallest, png->size());
        auto bytes = paddedPng(*png, original.size());
        if (!bytes)
            return false;
        out.fits = true;
        out.bytes = std::move(*bytes);
        out.method = png->lossless ? Method::Png : Method::PngFewerColours;
        out.colours = png->lossless ? 0 : png->colours;
        out.pngColourType = png->colourType;
        out.needed = png->size();
        return true;
    };
    // The image takes exactly its slot's bytes whatever it compresses to: the quick estimate is
    // enough when it fits, and only a picture that does not makes the careful compressor pay.
    const auto quick = losslessPng(picture, Effort::Estimate);
    if (take(quick))
        return out;
    if (quick && quick->size() <= original.size() + original.size() / 16 &&
        take(hardened(*quick, picture)))
        return out;
    // A palette holds a picture in about a quarter of true colour's bytes; the most colours that
    // fit are found on quick estimates, each palette drawn from the picture's one quantising,
    // then made with care.
    const auto ladder = paletteLadder(picture);
    for (const int colours : {256, 128, 64, 32, 16}) {
        const auto estimate = indexedPng(picture, colours, Effort::Estimate, ladder.get());
        if (estimate)
            smallest = std::min(smallest, estimate->size());
        if (!estimate || estimate->size() > original.size() + original.size() / 16)
            continue;
        if (take(hardened(*estimate, picture)) || take(estimate))
            return out;
    }
    out.needed = smallest;
    return failed(out, "the smallest PNG takes " + std::to_string(smallest) +
                           " bytes, the image holds " + std::to_string(original.size()));
}

} // namespace

// The slot's leading bytes decide the kind. Its width and height are not consulted here: the
// image's own header is what the picture is checked against.
Encoded encodeImage(const Slot& slot, const Rgba& picture) {
    const auto& original = slot.original;
    if (pe::startsAsPng(original))
        return pngInPlace(original, picture);
    return bitmapInPlace(original, picture);
}

Encoded encodeBitmap(const Rgba& picture, std::uint16_t bitCount, std::uint32_t colours) {
    Encoded out;
    out.bitCount = bitCount;
    if (picture.empty() || picture.width > pe::maxSide || picture.height > pe::maxSide ||
        (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) ||
        (colours != 0 && (bitCount > 8 || colours < 2)))
        return failed(out, "no bitmap of that kind can be made");
    const std::uint32_t table = pe::dibTableEntries(bitCount, colours);
    const std::uint32_t used = table < pe::dibTableEntries(bitCount, 0) ? table : 0;
    const auto length =
        static_cast<std::size_t>(pe::dibImageBytes(picture.width, picture.height, bitCount, table));
    std::vector<std::uint8_t> bytes(length, 0);
    pe::put32le(bytes, 0, pe::bitmapInfoHeaderSize);
    pe::put32le(bytes, 4, picture.width);
    pe::put32le(bytes, 8, 2 * picture.height); // the colour rows and the mask rows
    pe::put16le(bytes, 12, 1);                 // planes
    pe::put16le(bytes, 14, bitCount);
    pe::put32le(bytes, 20,
                static_cast<std::uint32_t>(length - pe::bitmapInfoHeaderSize - 4 * table));
    pe::put32le(bytes, 32, used); // biClrUsed
    return drawBitmap(std::move(bytes), picture, bitCount, table);
}

// Compares headers only, never pixels. The lengths must match first, since the bytes would replace
// the slot's without padding or cutting.
bool sameKind(const Slot& slot, std::span<const std::uint8_t> iconImage) {
    if (iconImage.size() != slot.original.size() || iconImage.size() > pe::maxImageBytes)
        return false;
    const auto size = static_cast<std::uint32_t>(iconImage.size());
    // Both images are probed against the same length, so a difference in the results comes from
    // their headers.
    const auto probe = [size](std::span<const std::uint8_t> bytes) {
        return pe::probeImage(bytes.first(std::min(bytes.size(), pe::imageProbeSize)), size);
    };
    const auto ours = probe(slot.original), theirs = probe(iconImage);
    return ours && theirs && ours->png == theirs->png && ours->width == theirs->width &&
           ours->height == theirs->height && ours->bitCount == theirs->bitCount &&
           ours->pngBitDepth == theirs->pngBitDepth &&
           ours->pngColourType == theirs->pngColourType &&
           ours->compression == theirs->compression && ours->coloursUsed == theirs->coloursUsed;
}

} // namespace orvistan::repaint
