#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Little-endian fields written into bytes the format code builds itself: the writers' side of
// pe/bytereader.h. `at` must lie inside `out` (the caller sized it); the appending forms grow it.
namespace orvistan::pe {

inline void put16le(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put32le(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    put16le(out, at, value & 0xffff);
    put16le(out, at + 2, value >> 16);
}

inline void append16le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append32le(std::vector<std::uint8_t>& out, std::uint32_t value) {
    append16le(out, value & 0xffff);
    append16le(out, value >> 16);
}

} // namespace orvistan::pe
