#include "repaint/pngencode.h"

#include "pe/iconimage.h"
#include "repaint/palette.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace orvistan::repaint {
namespace {

// Signature, IHDR chunk (12 + 13), the IDAT chunk's own 12 bytes and IEND (12): all a PNG of one
// IDAT needs besides its zlib stream.
constexpr std::size_t frameBytes = 8 + 25 + 12 + 12;
// The zlib stream's two-byte header and its Adler-32.
constexpr std::size_t zlibFrame = 2 + 4;
// Every chunk costs its length, type and CRC.
constexpr std::size_t chunkOverhead = 12;
// Decoders skip a chunk whose type starts lower-case (ancillary); the second letter lower-case
// marks it private, the third must be upper-case, a lower-case fourth lets editors copy it.
constexpr std::array<std::uint8_t, 4> paddingType{'o', 'r', 'V', 's'};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* inflater() {
    thread_local const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
        libdeflate_alloc_decompressor());
    return d.get();
}

void put32be(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putChunk(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, 4>& type,
              std::span<const std::uint8_t> data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + typeAt, out.size() - typeAt);
    put32be(out, crc);
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// One row under one of the five filters, the filter byte first.
void filterRow(int filter, std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
               std::size_t bpp, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(filter);
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int x = row[i];
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above.empty() ? 0 : above[i];
        const int c = i >= bpp && !above.empty() ? above[i - bpp] : 0;
        int predicted = 0;
        switch (filter) {
        case 1:
            predicted = a;
            break;
        case 2:
            predicted = b;
            break;
        case 3:
            predicted = (a + b) / 2;
            break;
        case 4:
            predicted = paeth(a, b, c);
            break;
        default:
            break;
        }
        out[i + 1] = static_cast<std::uint8_t>(x - predicted);
    }
}

// How far a filtered row is from all zeros, reading its bytes as signed: the usual guess at
// which filter compresses a row best.
std::size_t weight(const std::uint8_t* filtered, std::size_t length) {
    std::size_t sum = 0;
    for (std::size_t i = 1; i <= length; ++i)
        sum += filtered[i] < 128 ? filtered[i] : 256u - filtered[i];
    return sum;
}

constexpr int perRowMinimum = 5;

// The scanlines as the IDAT stream holds them before compression.
std::vector<std::uint8_t> filtered(std::span<const std::uint8_t> pixels, std::size_t rowBytes,
                                   std::size_t rows, std::size_t bpp, int strategy) {
    std::vector<std::uint8_t> out((rowBytes + 1) * rows);
    std::vector<std::uint8_t> trial(rowBytes + 1);
    for (std::size_t y = 0; y < rows; ++y) {
        const auto row = pixels.subspan(y * rowBytes, rowBytes);
        const auto above =
            y == 0 ? std::span<const std::uint8_t>{} : pixels.subspan((y - 1) * rowBytes, rowBytes);
        std::uint8_t* target = out.data() + y * (rowBytes + 1);
        if (strategy != perRowMinimum) {
            filterRow(strategy, row, above, bpp, target);
            continue;
        }
        std::size_t best = SIZE_MAX;
        for (int filter = 0; filter < 5; ++filter) {
            filterRow(filter, row, above, bpp, trial.data());
            if (const std::size_t w = weight(trial.data(), rowBytes); w < best) {
                best = w;
                std::copy(trial.begin(), trial.end(), target);
            }
        }
    }
    return out;
}

// Deflate bits written first-bit-first, as the format packs them.
class BitWriter {
public:
    void put(std::uint32_t bits, int count) {
        for (int i = 0; i < count; ++i) {
            if (m_used == 0)
                m_bytes.push_back(0);
            if ((bits >> i) & 1u)
                m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (1u << m_used));
            m_used = (m_used + 1) % 8;
        }
    }
    // Huffman codes go most significant bit first.
    void putCode(std::uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i)
            put((code >> i) & 1u, 1);
    }
    void align() { m_used = 0; }
    void putByte(std::uint8_t byte) {
        if (m_used == 0)
            m_bytes.push_back(byte);
        else
            put(byte, 8);
    }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_used = 0;
};

// An empty block of fixed codes: not final, type 01, then the end-of-block code, seven zero
// bits. Ten bits that shift everything after them off the byte grid.
void emptyFixedBlock(BitWriter& out) {
    out.put(0, 1);
    out.put(1, 2);
    out.putCode(0, 7);
}

// An empty stored block: not final, type 00, up to the next byte, then LEN 0 and NLEN 0xffff.
void emptyStoredBlock(BitWriter& out) {
    constexpr std::array<std::uint8_t, 4> lengths{0x00, 0x00, 0xff, 0xff};
    out.put(0, 3);
    out.align();
    for (const std::uint8_t byte : lengths)
        out.putByte(byte);
}

// A fixed-code block holding the first bytes of the data as literals (8 bits below 144, else 9).
void literalBlock(BitWriter& out, std::span<const std::uint8_t> literals) {
    out.put(0, 1);
    out.put(1, 2);
    for (const std::uint8_t byte : literals) {
        if (byte < 144)
            out.putCode(0x30u + byte, 8);
        else
            out.putCode(0x190u + (byte - 144u), 9);
    }
    out.putCode(0, 7);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Empty blocks before the compressed data make the stream longer by a chosen number of bytes
// without changing what it holds.
struct Prefix {
    int fixedBefore = 0; // empty fixed blocks, then
    int stored = 0;      // empty stored blocks (the first re-aligns to a byte), then
    int fixedAfter = 0;  // empty fixed blocks that shift the compressed data
};

// The stream with its padding blocks, checked by inflating it: that also tells where it ends,
// as the compressed data's last byte ends in padding bits that a shift may spill into a byte of
// their own, which the stream must not keep.
std::optional<std::vector<std::uint8_t>> streamOf(const Png& png, Prefix prefix) {
    BitWriter out;
    for (int i = 0; i < prefix.fixedBefore; ++i)
        emptyFixedBlock(out);
    for (int i = 0; i < prefix.stored; ++i)
        emptyStoredBlock(out);
    for (int i = 0; i < prefix.fixedAfter; ++i)
        emptyFixedBlock(out);
    if (png.literals > 0)
        literalBlock(out, std::span(png.raw).first(png.literals));
    for (const std::uint8_t byte : png.deflate)
        out.putByte(byte);
    auto& stream = out.bytes();
    libdeflate_decompressor* d = inflater();
    if (d == nullptr)
        return std::nullopt;
    std::vector<std::uint8_t> check(png.raw.size());
    std::size_t usedIn = 0, madeOut = 0;
    if (libdeflate_deflate_decompress_ex(d, stream.data(), stream.size(), check.data(),
                                         check.size(), &usedIn, &madeOut) != LIBDEFLATE_SUCCESS ||
        madeOut != check.size() || check != png.raw)
        return std::nullopt;
    stream.resize(usedIn);
    return std::move(stream);
}

// For an image whose bytes are short. Measured on Debian's 256-pixel icon pictures, one filter
// strategy: level 7 came within 2-7% of the strongest level's (12) streams in a tenth of level
// 10's time, and level 10 was at times longer than 7; choosing the filter strategy (which the
// careful effort tries one by one) gains more than the levels above it.
constexpr int carefulLevel = 7;
// A twentieth of the careful level's time; its streams come 5-15% longer, which is what an
// estimate allows for.
constexpr int estimateLevel = 6;
// libimagequant's speed for a picture's one quantising, from which every shorter palette is
// drawn: 8 took half the time of 6 on a 256-pixel picture, the images it made came as close to
// the picture (within a mean error of 1.1 of 255 on Debian's icon pictures), and with the pixels
// mapped to their nearest entries rather than dithered, the slower settings' finer search
// shows little in the stream's length.
constexpr int quantiserSpeed = 8;

// raw compressed into png (its other fields already set), the first `literals` bytes apart.
bool compressInto(Png& png, std::vector<std::uint8_t> raw, std::size_t literals, int level) {
    const std::unique_ptr<libdeflate_compressor, CompressorFree> c(
        libdeflate_alloc_compressor(level));
    if (!c || literals > raw.size())
        return false;
    const auto rest = std::span(raw).subspan(literals);
    png.deflate.resize(libdeflate_deflate_compress_bound(c.get(), rest.size()));
    const std::size_t n = libdeflate_deflate_compress(c.get(), rest.data(), rest.size(),
                                                      png.deflate.data(), png.deflate.size());
    if (n == 0)
        return false;
    png.deflate.resize(n);
    png.raw = std::move(raw);
    png.literals = literals;
    png.streamSize = n;
    if (literals > 0) {
        const auto stream = streamOf(png, {});
        if (!stream)
            return false;
        png.streamSize = stream->size();
    }
    return true;
}

std::vector<std::uint8_t> assemble(const Png& png, std::span<const std::uint8_t> stream,
                                   std::size_t padding) {
    std::vector<std::uint8_t> out(pe::pngSignature.begin(), pe::pngSignature.end());
    out.reserve(png.size() + padding);
    std::vector<std::uint8_t> ihdr;
    put32be(ihdr, png.width);
    put32be(ihdr, png.height);
    ihdr.insert(ihdr.end(), {png.bitDepth, png.colourType, 0, 0, 0});
    putChunk(out, {'I', 'H', 'D', 'R'}, ihdr);
    out.insert(out.end(), png.chunks.begin(), png.chunks.end());

    std::vector<std::uint8_t> zlib{0x78, 0xda};
    zlib.insert(zlib.end(), stream.begin(), stream.end());
    put32be(zlib, libdeflate_adler32(1, png.raw.data(), png.raw.size()));
    putChunk(out, {'I', 'D', 'A', 'T'}, zlib);
    if (padding > 0) {
        const std::vector<std::uint8_t> zeros(padding - chunkOverhead, 0);
        putChunk(out, paddingType, zeros);
    }
    putChunk(out, {'I', 'E', 'N', 'D'}, {});
    return out;
}

// The stream stretched to exactly `length` bytes. A padding chunk takes up a gap of 12 bytes
// or more. A smaller gap is closed by empty blocks in front of the data: 5 bytes for a stored
// one, 10 bits for a fixed one, and re-aligning stored blocks after fixed ones; together they
// reach every gap of 1 to 11 bytes but one, which depends on where the data's last bit falls.
std::optional<std::vector<std::uint8_t>> exactly(const Png& png, std::size_t length) {
    const std::size_t base = png.size();
    if (base > length)
        return std::nullopt;
    const std::size_t gap = length - base;
    if (gap >= chunkOverhead || gap == 0) {
        if (png.literals == 0)
            return assemble(png, png.deflate, gap);
        if (const auto stream = streamOf(png, {}))
            return assemble(png, *stream, gap);
        return std::nullopt;
    }
    for (int before = 0; before <= 6; ++before)
        for (int stored = 0; stored <= 2; ++stored)
            for (int after = 0; after <= 9; ++after) {
                if (stored == 0 && before > 0)
                    continue; // the same as shifting by `after`
                const std::size_t aligned =
                    stored == 0 ? 0
                                : (10u * static_cast<std::size_t>(before) + 3 + 7) / 8 + 4 +
                                      5u * static_cast<std::size_t>(stored - 1);
                const std::size_t shift = 10u * static_cast<std::size_t>(after);
                // What the blocks add lies within a byte or so of their own size.
                if (gap + 1 < aligned + shift / 8 || gap > aligned + shift / 8 + 2)
                    continue;
                const auto stream = streamOf(png, {before, stored, after});
                if (stream && stream->size() == png.streamSize + gap)
                    return assemble(png, *stream, 0);
            }
    return std::nullopt;
}

// What wins on palettes, where long runs of one index repeat; and on full colour, where
// predicting from the left (shading) or from nothing (flat areas) does. Measured on drawn icons:
// the others (up, average, Paeth, the per-row minimum) came 5-15% longer.
constexpr std::array<int, 1> paletteStrategies{0};
constexpr std::array<int, 2> colourStrategies{0, 1};

// Packed scanlines (rows top first, no filter byte) compressed under the strategies, the
// shortest kept. At the best effort the strategies run side by side.
std::optional<Png> compressedPng(Png png, const std::vector<std::uint8_t>& scan,
                                 std::size_t rowBytes, std::size_t bpp, Effort effort) {
    const bool palette = png.colourType == 3 || png.bitDepth < 8;
    const std::span<const int> strategies =
        palette ? std::span<const int>(paletteStrategies) : std::span<const int>(colourStrategies);
    const std::size_t tried = effort == Effort::Best ? strategies.size() : 1;
    const int level = effort == Effort::Best ? carefulLevel : estimateLevel;
    std::vector<std::optional<Png>> found(tried);
    const auto work = [&](std::size_t i) {
        Png made = png;
        made.level = level;
        if (compressInto(made, filtered(scan, rowBytes, png.height, bpp, strategies[i]), 0, level))
            found[i] = std::move(made);
    };
    std::vector<std::future<void>> running;
    const bool large = scan.size() >= 32 * 1024;
    for (std::size_t i = 1; i < tried; ++i)
        running.push_back(std::async(large ? std::launch::async : std::launch::deferred, work, i));
    work(0);
    for (auto& r : running)
        r.get();
    std::optional<Png> best;
    for (auto& candidate : found)
        if (candidate && (!best || candidate->size() < best->size()))
            best = std::move(candidate);
    return best;
}

// Indexes packed at bitDepth bits per pixel, rows top first, each row starting on a byte.
std::vector<std::uint8_t> packed(std::span<const std::uint8_t> indices, std::uint32_t width,
                                 std::uint32_t height, unsigned bitDepth, std::size_t& rowBytes) {
    rowBytes = (std::size_t{width} * bitDepth + 7) / 8;
    if (bitDepth == 8) {
        return {indices.begin(), indices.end()};
    }
    std::vector<std::uint8_t> out(rowBytes * height, 0);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = x * bitDepth;
            const auto shift = static_cast<unsigned>(8 - bitDepth - bit % 8);
            auto& byte = out[y * rowBytes + bit / 8];
            byte = static_cast<std::uint8_t>(byte | (indices[y * width + x] << shift));
        }
    return out;
}

unsigned depthFor(std::size_t colours) {
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// A palette PNG of these colours: entries with transparency first, so that tRNS ends early.
std::optional<Png> paletted(const Rgba& picture, std::vector<Colour> palette,
                            std::vector<std::uint8_t> indices, bool lossless, Effort effort) {
    const std::size_t count = palette.size();
    if (count == 0 || count > 256)
        return std::nullopt;
    std::vector<std::uint8_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint8_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
        return (palette[a][3] == 255) < (palette[b][3] == 255);
    });
    std::vector<std::uint8_t> placeOf(count);
    std::vector<std::uint8_t> plte, trns;
    for (std::size_t i = 0; i < count; ++i) {
        const Colour& c = palette[order[i]];
        placeOf[order[i]] = static_cast<std::uint8_t>(i);
        plte.insert(plte.end(), {c[0], c[1], c[2]});
        if (c[3] != 255)
            trns.push_back(c[3]);
    }
    for (auto& index : indices)
        index = index < count ? placeOf[index] : 0;
    Png png;
    png.width = picture.width;
    png.height = picture.height;
    png.colourType = 3;
    png.bitDepth = static_cast<std::uint8_t>(depthFor(count));
    png.colours = static_cast<std::uint32_t>(count);
    png.lossless = lossless;
    putChunk(png.chunks, {'P', 'L', 'T', 'E'}, plte);
    if (!trns.empty())
        putChunk(png.chunks, {'t', 'R', 'N', 'S'}, trns);
    std::size_t rowBytes = 0;
    const auto scan = packed(indices, picture.width, picture.height, png.bitDepth, rowBytes);
    return compressedPng(std::move(png), scan, rowBytes, 1, effort);
}

bool wellFormed(const Rgba& picture) {
    return !picture.empty() && picture.width <= pe::maxSide && picture.height <= pe::maxSide &&
           picture.pixels.size() == std::size_t{picture.width} * picture.height * 4;
}

// The scanlines an estimate compressed, without their filter bytes; estimates filter every row
// with none, so the bytes after each filter byte are the row as packed.
std::optional<std::vector<std::uint8_t>> unfiltered(const Png& png, std::size_t& rowBytes) {
    if (png.height == 0 || png.raw.size() % png.height != 0 || png.raw.size() / png.height < 1)
        return std::nullopt;
    rowBytes = png.raw.size() / png.height - 1;
    std::vector<std::uint8_t> scan;
    scan.reserve(rowBytes * png.height);
    for (std::size_t y = 0; y < png.height; ++y) {
        const auto row = png.raw.begin() + static_cast<long>(y * (rowBytes + 1));
        if (*row != 0)
            return std::nullopt;
        scan.insert(scan.end(), row + 1, row + 1 + static_cast<long>(rowBytes));
    }
    return scan;
}

// The parts of an estimate that stay when it is compressed again.
Png frameOf(const Png& png) {
    Png out;
    out.width = png.width;
    out.height = png.height;
    out.bitDepth = png.bitDepth;
    out.colourType = png.colourType;
    out.chunks = png.chunks;
    out.colours = png.colours;
    out.lossless = png.lossless;
    return out;
}

std::size_t bytesPerPixel(const Png& png) {
    if (png.colourType == 3 || png.bitDepth < 8)
        return 1;
    switch (png.colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

} // namespace

struct Hardening {
    std::shared_future<std::optional<Png>> result;
};

std::size_t Png::size() const {
    return frameBytes + chunks.size() + zlibFrame + streamSize;
}

std::vector<std::uint8_t> Png::bytes() const {
    if (literals == 0)
        return assemble(*this, deflate, 0);
    const auto stream = streamOf(*this, {});
    return stream ? assemble(*this, *stream, 0) : std::vector<std::uint8_t>{};
}

std::optional<Png> losslessPng(const Rgba& picture, Effort effort) {
    if (!wellFormed(picture))
        return std::nullopt;
    const std::size_t pixels = std::size_t{picture.width} * picture.height;
    // A fully transparent pixel's colour is never seen; one value for all of them compresses.
    std::vector<std::uint8_t> rgba = picture.pixels;
    bool opaque = true, grey = true;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = rgba.data() + i * 4;
        if (p[3] == 0)
            p[0] = p[1] = p[2] = 0;
        opaque = opaque && p[3] == 255;
        grey = grey && p[0] == p[1] && p[1] == p[2];
    }

    std::optional<Png> best;
    if (auto own = exactPalette(rgba, {}, 256)) {
        best = paletted(picture, std::move(own->palette), std::move(own->indices), true, effort);
        if (best && effort == Effort::Estimate)
            return best;
    }

    Png png;
    png.width = picture.width;
    png.height = picture.height;
    png.colourType = grey ? (opaque ? 0 : 4) : (opaque ? 2 : 6);
    const std::size_t channels = grey ? (opaque ? 1 : 2) : (opaque ? 3 : 4);
    std::vector<std::uint8_t> scan;
    scan.reserve(pixels * channels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = rgba.data() + i * 4;
        if (grey)
            scan.push_back(p[0]);
        else
            scan.insert(scan.end(), p, p + 3);
        if (!opaque)
            scan.push_back(p[3]);
    }
    const std::size_t rowBytes = std::size_t{picture.width} * channels;
    auto full = compressedPng(std::move(png), scan, rowBytes, channels, effort);
    if (full && (!best || full->size() < best->size()))
        best = std::move(full);
    return best;
}

namespace {

PaletteRequest paletteRequest(const Rgba& picture, int colours) {
    PaletteRequest request;
    request.width = static_cast<int>(picture.width);
    request.height = static_cast<int>(picture.height);
    request.rgba = picture.pixels;
    request.maxColours = std::clamp(colours, 2, 256);
    request.speed = quantiserSpeed;
    return request;
}

} // namespace

std::unique_ptr<PaletteLadder> paletteLadder(const Rgba& picture) {
    return std::make_unique<PaletteLadder>(paletteRequest(picture, 256));
}

std::optional<Png> indexedPng(const Rgba& picture, int colours, Effort effort,
                              PaletteLadder* ladder) {
    if (!wellFormed(picture))
        return std::nullopt;
    auto quantised = ladder ? ladder->at(std::clamp(colours, 2, 256))
                            : quantise(paletteRequest(picture, colours));
    if (!quantised)
        return std::nullopt;
    return paletted(picture, std::move(quantised->palette), std::move(quantised->indices), false,
                    effort);
}

std::optional<Png> hardened(const Png& estimate, const Rgba& picture) {
    if (estimate.hardening)
        return estimate.hardening->result.get();
    // A lossless palette is one of the ways the best effort weighs against full colour.
    if (estimate.lossless && estimate.colourType == 3)
        return losslessPng(picture, Effort::Best);
    std::size_t rowBytes = 0;
    const auto scan = unfiltered(estimate, rowBytes);
    if (!scan)
        return std::nullopt;
    return compressedPng(frameOf(estimate), *scan, rowBytes, bytesPerPixel(estimate), Effort::Best);
}

void hardenAhead(Png& estimate) {
    if (estimate.hardening || estimate.level == carefulLevel ||
        (estimate.lossless && estimate.colourType == 3))
        return;
    std::size_t rowBytes = 0;
    auto scan = unfiltered(estimate, rowBytes);
    if (!scan)
        return;
    auto hardening = std::make_shared<Hardening>();
    hardening->result =
        std::async(std::launch::async, [frame = frameOf(estimate), scan = std::move(*scan),
                                        rowBytes, bpp = bytesPerPixel(estimate)] {
            return compressedPng(frame, scan, rowBytes, bpp, Effort::Best);
        }).share();
    estimate.hardening = std::move(hardening);
}

std::optional<std::vector<std::uint8_t>> paddedPng(const Png& png, std::size_t length) {
    if (png.size() > length)
        return std::nullopt;
    if (auto out = exactly(png, length))
        return out;
    // The one small gap the blocks miss: streams that hold the same pixels a little
    // differently end elsewhere. The first row may name either of two filters that give it the
    // same bytes (none and up, sub and Paeth, as it has no row above), and its first bytes may
    // go in a literal block of their own.
    if (png.raw.empty())
        return std::nullopt;
    constexpr std::array<std::uint8_t, 5> twin{2, 4, 3, 0, 1};
    std::vector<std::uint8_t> swapped = png.raw;
    swapped[0] = twin[swapped[0] % 5];
    for (std::size_t literals = 0; literals <= 3; ++literals)
        for (const std::vector<std::uint8_t>* raw :
             {static_cast<const std::vector<std::uint8_t>*>(&swapped), &png.raw}) {
            if ((raw == &png.raw && literals == 0) || (raw == &swapped && swapped[0] == png.raw[0]))
                continue;
            Png variant = png;
            if (!compressInto(variant, *raw, literals, png.level))
                continue;
            if (auto out = exactly(variant, length))
                return out;
        }
    return std::nullopt;
}

} // namespace orvistan::repaint
