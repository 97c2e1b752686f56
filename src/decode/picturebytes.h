#pragma once

#include <cstdint>
#include <span>

// What kind of picture bytes hold, decided by the bytes, never by the file's name.
namespace orvistan::decode {

// gzip's magic: an .svgz.
[[nodiscard]] bool isGzip(std::span<const std::uint8_t> bytes);

// A JPEG's start of image and the first marker after it.
[[nodiscard]] bool isJpeg(std::span<const std::uint8_t> bytes);

// A drawing: markup after a byte-order mark and blanks, or gzip.
[[nodiscard]] bool looksLikeDrawing(std::span<const std::uint8_t> bytes);

} // namespace orvistan::decode
