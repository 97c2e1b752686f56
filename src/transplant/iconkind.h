#pragma once

#include "storage/bytestring.h"

#include <cstdint>

namespace orvistan {

// The signature is the first 20 bytes of the image's BITMAPINFOHEADER: biSize 40, biWidth,
// biHeight (twice the height: colour bitmap plus mask), biPlanes 1, biBitCount 4, BI_RGB.
[[nodiscard]] ByteString icoHead32();
[[nodiscard]] ByteString icoHead16();

// Header 40 + 16-entry colour table 64 + 4-bit pixels + 1-bit mask with rows padded to 4 bytes.
inline constexpr std::int32_t icoLength32 = 40 + 64 + 32 * 32 / 2 + 32 * 4;
inline constexpr std::int32_t icoLength16 = 40 + 64 + 16 * 16 / 2 + 16 * 4;
static_assert(icoLength32 == 744 && icoLength16 == 296);

} // namespace orvistan
