#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// How every command writes a file offset and a count of bytes, so plans and reports read alike.
namespace orvistan::cli {

inline std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

inline std::string bytesText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace orvistan::cli
