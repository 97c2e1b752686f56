#pragma once

#include <QImage>

#include <cstdint>
#include <span>

namespace orvistan {

// Pixels of the first image of an .ico file held in memory, decoded by Qt's ICO reader and
// completed where it falls short of the desktop (the mask of 24-bit images, 32-bit images without
// alpha, 16-bit images); a null image when the bytes are not a decodable icon.
[[nodiscard]] QImage decodeIcoFile(std::span<const std::uint8_t> bytes);

} // namespace orvistan
