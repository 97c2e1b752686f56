#pragma once

// Pictures made byte by byte, for the readers' limits: well-formed ones of any size cheaply, and
// the crafted kinds that once cost gigabytes or minutes. Qt-free, so benchmarks use them too.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvistan::test::crafted {

using Bytes = std::vector<std::uint8_t>;

inline void put32be(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void put16be(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

inline void pngChunk(Bytes& out, std::string_view type, std::span<const std::uint8_t> data,
                     bool damagedCrc = false) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    append(out, type);
    out.insert(out.end(), data.begin(), data.end());
    auto crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    if (damagedCrc)
        crc ^= 1;
    put32be(out, static_cast<std::uint32_t>(crc));
}

// zlib's stream of `size` copies of `byte`, made piece by piece so memory stays small.
inline Bytes zlibOfRepeated(std::size_t size, std::uint8_t byte, int windowBits = 15) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const Bytes piece(1u << 16, byte);
    Bytes out;
    Bytes buffer(1u << 16);
    std::size_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const std::size_t now = std::min(left, piece.size());
        left -= now;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = const_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(now);
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            out.insert(out.end(), buffer.begin(),
                       buffer.begin() + static_cast<long>(buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

struct PngShape {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint8_t rgba[4] = {200, 30, 60, 255}; // every pixel
    std::size_t textChunks = 0;                // zTXt chunks before the pixels
    std::size_t textInflatesTo = 1u << 20;     // bytes each of them holds
    bool damagedPixelsCrc = false;             // the IDAT chunk's CRC is wrong
};

// An 8-bit RGBA PNG of one colour. Rows of one colour are made by zlib from repeats when the
// colour is grey-level 0 (any size in a few KiB per megapixel), else row by row.
inline Bytes png(const PngShape& shape) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put32be(header, shape.width);
    put32be(header, shape.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    pngChunk(out, "IHDR", header);
    if (shape.textChunks > 0) {
        Bytes text = {'k', 0, 0};
        const Bytes inflated = zlibOfRepeated(shape.textInflatesTo, 'a');
        text.insert(text.end(), inflated.begin(), inflated.end());
        for (std::size_t i = 0; i < shape.textChunks; ++i)
            pngChunk(out, "zTXt", text);
    }
    const std::size_t row = std::size_t{shape.width} * 4 + 1;
    const bool zeros = std::all_of(std::begin(shape.rgba), std::end(shape.rgba),
                                   [](std::uint8_t v) { return v == 0; });
    Bytes pixels;
    if (zeros) {
        pixels = zlibOfRepeated(row * shape.height, 0);
    } else {
        Bytes raw;
        raw.reserve(row * shape.height);
        for (std::uint32_t y = 0; y < shape.height; ++y) {
            raw.push_back(0); // no filter
            for (std::uint32_t x = 0; x < shape.width; ++x)
                raw.insert(raw.end(), std::begin(shape.rgba), std::end(shape.rgba));
        }
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        pixels.resize(size);
        compress2(pixels.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
        pixels.resize(size);
    }
    pngChunk(out, "IDAT", pixels, shape.damagedPixelsCrc);
    pngChunk(out, "IEND", {});
    return out;
}

// A gzip stream of `size` blanks, made in milliseconds whatever the size: one deflate piece of
// 1 MiB ending in a full flush (which makes it independent of what came before) is repeated.
inline Bytes gzipOfBlanks(std::uint64_t size, std::string_view prefix, std::string_view suffix) {
    constexpr std::size_t pieceSize = 1u << 20;
    const auto raw = [](std::span<const std::uint8_t> data, int flush) {
        z_stream stream{};
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        Bytes out(compressBound(static_cast<uLong>(data.size())) + 64);
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, flush);
        out.resize(out.size() - stream.avail_out);
        deflateEnd(&stream);
        return out;
    };
    const Bytes blanks(pieceSize, ' ');
    const Bytes head(prefix.begin(), prefix.end()), tail(suffix.begin(), suffix.end());
    const Bytes piece = raw(blanks, Z_FULL_FLUSH);
    const std::uint64_t pieces = size / pieceSize;
    Bytes out = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    const Bytes first = raw(head, Z_FULL_FLUSH);
    out.insert(out.end(), first.begin(), first.end());
    uLong crc = crc32(0, head.data(), static_cast<uInt>(head.size()));
    const uLong pieceCrc = crc32(0, blanks.data(), static_cast<uInt>(blanks.size()));
    for (std::uint64_t i = 0; i < pieces; ++i) {
        out.insert(out.end(), piece.begin(), piece.end());
        crc = crc32_combine(crc, pieceCrc, static_cast<z_off_t>(pieceSize));
    }
    const Bytes last = raw(tail, Z_FINISH);
    out.insert(out.end(), last.begin(), last.end());
    crc = crc32_combine(crc, crc32(0, tail.data(), static_cast<uInt>(tail.size())),
                        static_cast<z_off_t>(tail.size()));
    const std::uint64_t total = head.size() + pieces * pieceSize + tail.size();
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
    return out;
}

// A grey progressive JPEG of one shade: a DC scan, then `scans - 1` AC scans of the whole
// picture that each say "all zero" in a few bytes (end-of-band runs), as a crafted file would.
inline Bytes progressiveJpeg(std::uint32_t width, std::uint32_t height, std::size_t scans) {
    Bytes out = {0xff, 0xd8};
    // Quantisation table 0: all ones.
    out.insert(out.end(), {0xff, 0xdb, 0x00, 0x43, 0x00});
    out.insert(out.end(), 64, 1);
    // SOF2: 8 bits, one component, no subsampling, table 0.
    out.insert(out.end(), {0xff, 0xc2, 0x00, 0x0b, 0x08});
    put16be(out, height);
    put16be(out, width);
    out.insert(out.end(), {0x01, 0x01, 0x11, 0x00});
    // Huffman DC table 0 with one code ("0") for category 0; AC table 0 with the fifteen
    // end-of-band run symbols EOB0..EOB14, four bits each, EOBn's code being n.
    out.insert(out.end(), {0xff, 0xc4, 0x00, 0x14, 0x00, 1});
    out.insert(out.end(), 15, 0);
    out.push_back(0x00);
    out.insert(out.end(), {0xff, 0xc4, 0x00, 0x22, 0x10, 0, 0, 0, 15});
    out.insert(out.end(), 12, 0);
    for (std::uint8_t n = 0; n <= 14; ++n)
        out.push_back(static_cast<std::uint8_t>(n << 4));

    const std::uint64_t blocks = std::uint64_t{(width + 7) / 8} * ((height + 7) / 8);
    // Bits written MSB first, with a zero byte stuffed after every 0xff, padded with ones.
    const auto entropy = [&out](const std::vector<bool>& bits) {
        std::uint8_t byte = 0;
        int held = 0;
        const auto flushByte = [&] {
            out.push_back(byte);
            if (byte == 0xff)
                out.push_back(0);
            byte = 0;
            held = 0;
        };
        for (const bool bit : bits) {
            byte = static_cast<std::uint8_t>((byte << 1) | (bit ? 1 : 0));
            if (++held == 8)
                flushByte();
        }
        if (held > 0) {
            byte = static_cast<std::uint8_t>((byte << (8 - held)) | ((1 << (8 - held)) - 1));
            flushByte();
        }
    };
    // The DC scan: every block's difference is category 0, one "0" bit each.
    out.insert(out.end(), {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
    entropy(std::vector<bool>(blocks, false));
    // An AC scan: end-of-band runs of at most 32767 blocks; a run of r blocks is EOBn with
    // 2^n <= r < 2^(n+1), then r - 2^n in n bits.
    std::vector<bool> runs;
    for (std::uint64_t left = blocks; left > 0;) {
        const std::uint64_t run = std::min<std::uint64_t>(left, 32767);
        left -= run;
        int n = 0;
        while ((run >> (n + 1)) != 0)
            ++n;
        for (int b = 3; b >= 0; --b)
            runs.push_back(((n >> b) & 1) != 0);
        for (int b = n - 1; b >= 0; --b)
            runs.push_back((((run - (std::uint64_t{1} << n)) >> b) & 1) != 0);
    }
    for (std::size_t i = 1; i < scans; ++i) {
        out.insert(out.end(), {0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3f, 0x00});
        entropy(runs);
    }
    out.insert(out.end(), {0xff, 0xd9});
    return out;
}

inline std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t b0 = bytes[i];
        const std::uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(digits[(v >> 18) & 63]);
        out.push_back(digits[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? digits[v & 63] : '=');
    }
    return out;
}

inline Bytes text(std::string_view svg) {
    return Bytes(svg.begin(), svg.end());
}

inline constexpr std::string_view svgOpen =
    R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
    R"(width="64" height="64" viewBox="0 0 64 64">)";

// A drawing holding `count` copies of picture, each embedded as a data: URI over the canvas.
inline Bytes svgEmbedding(std::span<const std::uint8_t> picture, std::size_t count,
                          std::string_view type = "image/png") {
    std::string svg(svgOpen);
    const std::string uri = "data:" + std::string(type) + ";base64," + base64(picture);
    for (std::size_t i = 0; i < count; ++i)
        svg += R"(<image width="64" height="64" xlink:href=")" + uri + R"("/>)";
    svg += "</svg>";
    return text(svg);
}

// A drawing of `count` text elements, as a crafted one laid out by the thousand.
inline Bytes svgOfTexts(std::size_t count) {
    std::string svg(svgOpen);
    for (std::size_t i = 0; i < count; ++i)
        svg += "<text x=\"" + std::to_string(i % 60) + "\" y=\"" + std::to_string(4 + i % 60) +
               "\" font-size=\"4\">word " + std::to_string(i) + "</text>";
    svg += "</svg>";
    return text(svg);
}

} // namespace orvistan::test::crafted
