#pragma once

#include "bytestring.h"
#include "iconkind.h"

#include <cstdint>
#include <initializer_list>

namespace orvistan::test {

// A 16-colour image block of the given kind: the signature, then `fill` for the rest of the
// header, colour table, pixels and mask, so two blocks with different fills are told apart.
inline ByteString imageBlock(const ByteString& signature, std::int32_t length, std::uint8_t fill) {
    ByteString block = signature;
    block.resize(static_cast<std::size_t>(length), fill);
    return block;
}
inline ByteString block32(std::uint8_t fill) {
    return imageBlock(icoHead32(), icoLength32, fill);
}
inline ByteString block16(std::uint8_t fill) {
    return imageBlock(icoHead16(), icoLength16, fill);
}

inline void put16le(ByteString& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void put32le(ByteString& out, std::uint32_t value) {
    put16le(out, value & 0xffff);
    put16le(out, value >> 16);
}

inline ByteString concat(std::initializer_list<ByteString> parts) {
    ByteString out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline ByteString filler(std::size_t count, std::uint8_t value) {
    return ByteString(count, value);
}

// An .ico file: icon directory with one entry per image, the images after it in order.
inline ByteString icoFile(std::initializer_list<ByteString> images) {
    ByteString out;
    std::size_t total = 6 + 16 * images.size();
    for (const auto& image : images)
        total += image.size();
    out.reserve(total);
    put16le(out, 0);
    put16le(out, 1);
    put16le(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const auto& image : images) {
        const bool big = image.size() >= 5 && image[4] == 32;
        out.push_back(big ? 32 : 16);
        out.push_back(big ? 32 : 16);
        out.push_back(16); // colours
        out.push_back(0);
        put16le(out, 1);
        put16le(out, 4);
        put32le(out, static_cast<std::uint32_t>(image.size()));
        put32le(out, offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

} // namespace orvistan::test
