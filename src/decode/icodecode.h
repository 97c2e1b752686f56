#pragma once

#include "decode/rgba.h"

#include <QImage>

#include <cstdint>
#include <span>

namespace orvistan::decode {

// The one place a picture of the project's own form becomes one Qt can show: the same pixels,
// as RGBA8888; a null image when Qt cannot hold one of its size.
[[nodiscard]] QImage toQImage(const Rgba& rgba);

// Pixels of the first image of an .ico file held in memory, as the desktop draws it (the mask
// of every depth but 32-bit images with alpha), from the project's own readers; a null image
// when the bytes are not a decodable icon.
[[nodiscard]] QImage decodeIcoFile(std::span<const std::uint8_t> bytes);

} // namespace orvistan::decode
