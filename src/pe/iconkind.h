#pragma once

#include "storage/bytestring.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvistan::pe {

// The signature is the first 20 bytes of the image's BITMAPINFOHEADER: biSize 40, biWidth,
// biHeight (twice the height: colour bitmap plus mask), biPlanes 1, biBitCount 4, BI_RGB.
[[nodiscard]] ByteString icoHead32();
[[nodiscard]] ByteString icoHead16();

// Header 40 + 16-entry colour table 64 + 4-bit pixels + 1-bit mask with rows padded to 4 bytes.
inline constexpr std::int32_t icoLength32 = 40 + 64 + 32 * 32 / 2 + 32 * 4;
inline constexpr std::int32_t icoLength16 = 40 + 64 + 16 * 16 / 2 + 16 * 4;
static_assert(icoLength32 == 744 && icoLength16 == 296);

// One of the two kinds a transplant moves, with the pixel size the desktop asks for when it shows
// that kind: 32 for large icons, 16 for small ones.
struct IconKind {
    std::string_view name; // "32x32", "16x16"
    ByteString signature;
    std::size_t length;
    std::uint32_t pixels;
};

// The 32x32 kind, then the 16x16 one: the order of every request and report.
[[nodiscard]] const std::array<IconKind, 2>& iconKinds();

} // namespace orvistan::pe
