#include "repaint/pngencode.h"

#include "pe/bytereader.h"
#include "repaint/palette.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

namespace orvistan::repaint {
namespace {

constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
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

// libimagequant's speeds: its default, and the quickest that still dithers, for trial palettes.
constexpr int carefulSpeed = 4;
constexpr int quickSpeed = 8;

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

struct Candidate {
    std::vector<std::uint8_t> raw;     // the filtered scanlines
    std::size_t literals = 0;          // leading bytes of raw kept as literals in a block of
                                       // their own, so that the stream's length changes a little
    std::vector<std::uint8_t> deflate; // raw after those, compressed, ending in the final block
    std::size_t streamSize = 0;        // the deflate stream as written with no padding blocks
    [[nodiscard]] std::size_t pngSize() const { return frameBytes + zlibFrame + streamSize; }
};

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
std::optional<std::vector<std::uint8_t>> streamOf(const Candidate& candidate, Prefix prefix) {
    BitWriter out;
    for (int i = 0; i < prefix.fixedBefore; ++i)
        emptyFixedBlock(out);
    for (int i = 0; i < prefix.stored; ++i)
        emptyStoredBlock(out);
    for (int i = 0; i < prefix.fixedAfter; ++i)
        emptyFixedBlock(out);
    if (candidate.literals > 0)
        literalBlock(out, std::span(candidate.raw).first(candidate.literals));
    for (const std::uint8_t byte : candidate.deflate)
        out.putByte(byte);
    auto& stream = out.bytes();
    libdeflate_decompressor* d = inflater();
    if (d == nullptr)
        return std::nullopt;
    std::vector<std::uint8_t> check(candidate.raw.size());
    std::size_t usedIn = 0, madeOut = 0;
    if (libdeflate_deflate_decompress_ex(d, stream.data(), stream.size(), check.data(),
                                         check.size(), &usedIn, &madeOut) != LIBDEFLATE_SUCCESS ||
        madeOut != check.size() || check != candidate.raw)
        return std::nullopt;
    stream.resize(usedIn);
    return std::move(stream);
}

constexpr int strongestLevel = 12;
// Half the strongest level's time, its streams a percent or two longer: enough to tell whether
// a number of colours fits.
constexpr int trialLevel = 10;

std::optional<Candidate> compressed(std::vector<std::uint8_t> raw, std::size_t literals = 0,
                                    int level = strongestLevel) {
    const std::unique_ptr<libdeflate_compressor, CompressorFree> c(
        libdeflate_alloc_compressor(level));
    if (!c || literals > raw.size())
        return std::nullopt;
    Candidate out;
    const auto rest = std::span(raw).subspan(literals);
    out.deflate.resize(libdeflate_deflate_compress_bound(c.get(), rest.size()));
    const std::size_t n = libdeflate_deflate_compress(c.get(), rest.data(), rest.size(),
                                                      out.deflate.data(), out.deflate.size());
    if (n == 0)
        return std::nullopt;
    out.deflate.resize(n);
    out.raw = std::move(raw);
    out.literals = literals;
    out.streamSize = n;
    if (literals > 0) {
        const auto stream = streamOf(out, {});
        if (!stream)
            return std::nullopt;
        out.streamSize = stream->size();
    }
    return out;
}

std::vector<std::uint8_t> assemble(const PngHeader& header, const Candidate& candidate,
                                   std::span<const std::uint8_t> stream, std::size_t padding) {
    std::vector<std::uint8_t> png(signature.begin(), signature.end());
    std::vector<std::uint8_t> ihdr;
    put32be(ihdr, header.width);
    put32be(ihdr, header.height);
    ihdr.insert(ihdr.end(), {header.bitDepth, header.colourType, 0, 0, 0});
    putChunk(png, {'I', 'H', 'D', 'R'}, ihdr);

    std::vector<std::uint8_t> zlib{0x78, 0xda};
    zlib.insert(zlib.end(), stream.begin(), stream.end());
    put32be(zlib, libdeflate_adler32(1, candidate.raw.data(), candidate.raw.size()));
    putChunk(png, {'I', 'D', 'A', 'T'}, zlib);
    if (padding > 0) {
        const std::vector<std::uint8_t> zeros(padding - chunkOverhead, 0);
        putChunk(png, paddingType, zeros);
    }
    putChunk(png, {'I', 'E', 'N', 'D'}, {});
    return png;
}

// The candidate as a PNG of exactly `length` bytes. A padding chunk takes up a gap of 12 bytes
// or more. A smaller gap is closed by empty blocks in front of the data: 5 bytes for a stored
// one, 10 bits for a fixed one, and re-aligning stored blocks after fixed ones; together they
// reach every gap of 1 to 11 bytes but one, which depends on where the data's last bit falls.
std::optional<std::vector<std::uint8_t>> exactly(const PngHeader& header,
                                                 const Candidate& candidate, std::size_t length) {
    const std::size_t base = candidate.pngSize();
    if (base > length)
        return std::nullopt;
    const std::size_t gap = length - base;
    if (gap >= chunkOverhead || gap == 0) {
        if (candidate.literals == 0)
            return assemble(header, candidate, candidate.deflate, gap);
        if (const auto stream = streamOf(candidate, {}))
            return assemble(header, candidate, *stream, gap);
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
                const auto stream = streamOf(candidate, {before, stored, after});
                if (stream && stream->size() == candidate.streamSize + gap)
                    return assemble(header, candidate, *stream, 0);
            }
    return std::nullopt;
}

struct Attempt {
    std::optional<std::vector<std::uint8_t>> png;
    std::size_t smallest = SIZE_MAX;
};

constexpr std::array<int, 6> everyStrategy{0, 1, 2, 3, 4, perRowMinimum};
// What wins on a picture of few colours, where long runs of one colour repeat.
constexpr std::array<int, 2> fewColourStrategies{0, perRowMinimum};

// The filter strategies at the strongest level, smallest first, until one reaches the length
// exactly. The strategies are compressed side by side: at 256 pixels each takes tens of
// milliseconds, and which one wins cannot be told from a quicker level.
Attempt bestFit(const PngHeader& header, std::span<const std::uint8_t> pixels, std::size_t bpp,
                std::size_t length, std::span<const int> strategies = everyStrategy,
                int level = strongestLevel) {
    const std::size_t rowBytes = std::size_t{header.width} * bpp;
    std::vector<std::optional<Candidate>> found(strategies.size());
    const auto work = [&](std::size_t i) {
        found[i] =
            compressed(filtered(pixels, rowBytes, header.height, bpp, strategies[i]), 0, level);
    };
    std::vector<std::future<void>> running;
    for (std::size_t i = 1; i < strategies.size(); ++i)
        running.push_back(std::async(
            pixels.size() >= 64 * 64 ? std::launch::async : std::launch::deferred, work, i));
    if (!strategies.empty())
        work(0);
    for (auto& r : running)
        r.get();
    std::vector<Candidate> candidates;
    for (auto& c : found)
        if (c)
            candidates.push_back(std::move(*c));
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.pngSize() < b.pngSize(); });
    Attempt out;
    if (candidates.empty())
        return out;
    out.smallest = candidates.front().pngSize();
    for (const auto& candidate : candidates)
        if ((out.png = exactly(header, candidate, length)))
            return out;
    // The one small gap the blocks miss: streams that hold the same pixels a little
    // differently end elsewhere. The first row may name either of two filters that give it the
    // same bytes (none and up, sub and Paeth, as it has no row above), and its first bytes may
    // go in a literal block of their own.
    if (length < out.smallest || length - out.smallest >= chunkOverhead)
        return out;
    for (std::size_t from = 0; from < std::min<std::size_t>(candidates.size(), 2) && !out.png;
         ++from) {
        std::vector<std::uint8_t> swapped = candidates[from].raw;
        constexpr std::array<std::uint8_t, 5> twin{2, 4, 3, 0, 1};
        swapped[0] = twin[swapped[0] % 5];
        std::vector<std::pair<const std::vector<std::uint8_t>*, std::size_t>> inputs;
        for (std::size_t literals = 0; literals <= 3; ++literals) {
            if (swapped[0] != candidates[from].raw[0])
                inputs.emplace_back(&swapped, literals);
            if (literals > 0)
                inputs.emplace_back(&candidates[from].raw, literals);
        }
        std::vector<std::optional<Candidate>> variants(inputs.size());
        const auto make = [&](std::size_t i) {
            variants[i] = compressed(*inputs[i].first, inputs[i].second);
        };
        std::vector<std::future<void>> variantsRunning;
        for (std::size_t i = 1; i < inputs.size(); ++i)
            variantsRunning.push_back(std::async(
                pixels.size() >= 64 * 64 ? std::launch::async : std::launch::deferred, make, i));
        make(0);
        for (auto& r : variantsRunning)
            r.get();
        for (const auto& variant : variants)
            if (variant && (out.png = exactly(header, *variant, length)))
                break;
    }
    return out;
}

// The picture's bytes in the slot's colour type: RGBA as it is; RGB drawn over black, as a
// masked pixel of a bitmap is.
std::vector<std::uint8_t> scanPixels(const PngHeader& header, std::span<const std::uint8_t> rgba) {
    if (header.colourType == 6)
        return {rgba.begin(), rgba.end()};
    std::vector<std::uint8_t> out;
    out.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            out.push_back(static_cast<std::uint8_t>((rgba[i + c] * rgba[i + 3] + 127) / 255));
    return out;
}

} // namespace

bool isPng(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::optional<PngHeader> readPngHeader(std::span<const std::uint8_t> bytes) {
    const pe::ByteReader reader(bytes);
    if (!isPng(bytes))
        return std::nullopt;
    const auto length = reader.u32be(8);
    const auto type = reader.bytes(12, 4);
    const auto width = reader.u32be(16), height = reader.u32be(20);
    const auto depth = reader.u8(24), colourType = reader.u8(25);
    if (!length || *length != 13 || !type || !std::equal(type->begin(), type->end(), "IHDR") ||
        !width || !height || !depth || !colourType)
        return std::nullopt;
    return PngHeader{*width, *height, *depth, *colourType};
}

Encoded encodePng(std::span<const std::uint8_t> original, const PngHeader& header,
                  std::span<const std::uint8_t> rgba) {
    Encoded out;
    out.method = Method::Png;
    out.bitCount = header.colourType == 6 ? 32 : 24;
    out.needed = original.size();
    if (header.bitDepth != 8 || (header.colourType != 6 && header.colourType != 2)) {
        out.why = "a PNG of colour type " + std::to_string(header.colourType) + " at " +
                  std::to_string(header.bitDepth) +
                  " bits cannot be rewritten (only 8-bit RGBA and RGB)";
        return out;
    }
    if (header.width == 0 || header.height == 0 || header.width > largestPngSide ||
        header.height > largestPngSide) {
        out.why = "a PNG of " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                  " pixels is not an icon image";
        return out;
    }
    if (rgba.size() != std::size_t{header.width} * header.height * 4) {
        out.why = "the picture is not the image's size";
        return out;
    }
    const std::size_t bpp = header.colourType == 6 ? 4 : 3;

    auto lossless = bestFit(header, scanPixels(header, rgba), bpp, original.size());
    std::size_t smallest = lossless.smallest;
    if (lossless.png) {
        out.fits = true;
        out.bytes = std::move(*lossless.png);
        out.needed = lossless.smallest;
        return out;
    }

    // Fewer colours make long runs that compress far better; the stream stays true colour, so
    // the desktop draws it as before. Dithering keeps gradients smooth. A picture without alpha
    // is reduced as it will be drawn, over black.
    std::vector<std::uint8_t> source(rgba.begin(), rgba.end());
    if (header.colourType == 2)
        for (std::size_t i = 0; i + 3 < source.size(); i += 4) {
            for (std::size_t c = 0; c < 3; ++c)
                source[i + c] =
                    static_cast<std::uint8_t>((source[i + c] * source[i + 3] + 127) / 255);
            source[i + 3] = 255;
        }
    constexpr std::array<int, 5> counts{256, 128, 64, 32, 16};
    const auto withColours = [&](int colours, int speed, std::span<const int> strategies,
                                 int level) {
        PaletteRequest request;
        request.speed = speed;
        request.width = static_cast<int>(header.width);
        request.height = static_cast<int>(header.height);
        request.rgba = source;
        request.maxColours = colours;
        const auto paletted = quantise(request);
        if (!paletted)
            return Attempt{};
        std::vector<std::uint8_t> reduced(source.size());
        for (std::size_t i = 0; i < paletted->indices.size(); ++i) {
            const auto index = paletted->indices[i];
            const Rgba colour =
                index < paletted->palette.size() ? paletted->palette[index] : Rgba{};
            std::copy(colour.begin(), colour.end(), reduced.begin() + static_cast<long>(i * 4));
        }
        auto attempt =
            bestFit(header, scanPixels(header, reduced), bpp, original.size(), strategies, level);
        smallest = std::min(smallest, attempt.smallest);
        return attempt;
    };
    // A stream that just missed most often fits at 256 colours; when even the fewest do not
    // fit, nothing does; in between, the most colours that fit, found by halving, as fewer
    // colours make a smaller stream. The halving chooses its palettes quickly and compresses
    // with the two filter strategies that suit few colours at a quicker level; the count it
    // settles on is made again with care, every strategy and the strongest level, and kept
    // when it still fits.
    std::size_t fit = 0;
    Attempt best = withColours(counts[0], carefulSpeed, everyStrategy, strongestLevel);
    if (!best.png) {
        fit = counts.size() - 1;
        best = withColours(counts[fit], carefulSpeed, everyStrategy, strongestLevel);
        bool trial = false;
        std::size_t low = 1;
        while (best.png && low < fit) {
            const std::size_t middle = (low + fit) / 2;
            Attempt attempt =
                withColours(counts[middle], quickSpeed, fewColourStrategies, trialLevel);
            if (attempt.png) {
                fit = middle;
                best = std::move(attempt);
                trial = true;
            } else {
                low = middle + 1;
            }
        }
        if (best.png && trial)
            if (Attempt careful =
                    withColours(counts[fit], carefulSpeed, everyStrategy, strongestLevel);
                careful.png)
                best = std::move(careful);
    }
    if (best.png) {
        out.fits = true;
        out.bytes = std::move(*best.png);
        out.method = Method::PngFewerColours;
        out.colours = static_cast<std::uint32_t>(counts[fit]);
        out.needed = best.smallest;
        return out;
    }
    out.needed = smallest;
    out.why = "the smallest PNG takes " + std::to_string(smallest) + " bytes, the image holds " +
              std::to_string(original.size());
    return out;
}

} // namespace orvistan::repaint
