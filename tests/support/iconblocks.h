#pragma once

#include "pe/iconkind.h"
#include "storage/bytestring.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orvistan::test {

// A 16-colour image block of the given kind: the signature, then `fill` for the rest of the
// header, colour table, pixels and mask, so two blocks with different fills are told apart.
inline ByteString imageBlock(const ByteString& signature, std::int32_t length, std::uint8_t fill) {
    ByteString block = signature;
    block.resize(static_cast<std::size_t>(length), fill);
    return block;
}
inline ByteString block32(std::uint8_t fill) {
    return imageBlock(pe::icoHead32(), pe::icoLength32, fill);
}
inline ByteString block16(std::uint8_t fill) {
    return imageBlock(pe::icoHead16(), pe::icoLength16, fill);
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

// An .ico file: icon directory with one entry per image, each described from the image's own
// header, then the images in order.
inline ByteString icoFile(const std::vector<ByteString>& images) {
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
