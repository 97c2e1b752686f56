#pragma once

#include "analysis/hitlocation.h"

#include <cstddef>
#include <cstdint>
#include <string>

// How every command writes a file offset and a count of bytes, so plans and reports read alike.
namespace orvistan::cli {

inline std::string hex(std::uint64_t value) {
    return analysis::hexText(static_cast<std::size_t>(value));
}

inline std::string bytesText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace orvistan::cli
