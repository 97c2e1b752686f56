#pragma once

#include "iconblocks.h"
#include "storage/bytestring.h"

#include <cstdint>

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

} // namespace orvistan::test
