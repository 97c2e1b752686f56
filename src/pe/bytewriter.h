#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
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

// value rounded up to a multiple of `to` (0 leaves it as it is), in value's own type: a
// caller whose sum could pass that type widens value first.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T alignUp(T value, std::type_identity_t<T> to) {
    return to == 0 ? value : static_cast<T>((value + to - 1) / to * to);
}

} // namespace orvistan::pe
