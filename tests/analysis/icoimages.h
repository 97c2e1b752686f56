#pragma once

#include "bytestring.h"
#include "iconblocks.h"

#include <cstdint>
#include <vector>

namespace orvistan::test {

// An uncompressed icon image of any size and depth: header, colour table for 8 bits or fewer,
// pixels and mask, rows padded to 4 bytes, every byte after the header set to fill. At 4 bits and
// 32 or 16 pixels it is exactly a 744- or 296-byte block that starts with the signature.
inline ByteString iconImage(std::uint32_t size, std::uint16_t bits, std::uint8_t fill) {
    const std::uint32_t colourRow = (size * bits + 31) / 32 * 4;
    const std::uint32_t maskRow = (size + 31) / 32 * 4;
    const std::uint32_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
    ByteString out;
    out.reserve(40 + palette + (colourRow + maskRow) * size);
    put32le(out, 40);
    put32le(out, size);
    put32le(out, 2 * size);
    put16le(out, 1);
    put16le(out, bits);
    put32le(out, 0);
    out.resize(out.size() + 20, fill);
    out.resize(out.size() + palette + colourRow * size + maskRow * size, fill);
    return out;
}

// An .ico file whose directory describes each image from its own header.
inline ByteString icoOf(const std::vector<ByteString>& images) {
    std::size_t total = 6 + 16 * images.size();
    for (const auto& image : images)
        total += image.size();
    ByteString out;
    out.reserve(total);
    put16le(out, 0);
    put16le(out, 1);
    put16le(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const auto& image : images) {
        const std::uint32_t size = image[4] | image[5] << 8;
        const std::uint16_t bits = static_cast<std::uint16_t>(image[14] | image[15] << 8);
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
        out.push_back(static_cast<std::uint8_t>(bits < 8 ? 1u << bits : 0));
        out.push_back(0);
        put16le(out, 1);
        put16le(out, bits);
        put32le(out, static_cast<std::uint32_t>(image.size()));
        put32le(out, offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

} // namespace orvistan::test
