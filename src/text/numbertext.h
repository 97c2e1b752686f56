#pragma once

#include <cstdint>
#include <string>

// How every report and plan writes a file offset and a count of bytes, so they read alike.
namespace orvistan::text {

// "0x00001234"
[[nodiscard]] std::string hexText(std::uint64_t value);

// "1 byte", "744 bytes"
[[nodiscard]] std::string bytesText(std::uint64_t count);

} // namespace orvistan::text
