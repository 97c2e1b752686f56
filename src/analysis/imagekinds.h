#pragma once

#include "storage/bytestring.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvistan::analysis {

// The two 16-colour image kinds that a transplant moves, with the pixel size the desktop asks
// for when it shows that kind: 32 for large icons, 16 for small ones.
struct ImageKind {
    std::string_view name; // "32x32", "16x16"
    ByteString signature;
    std::size_t length;
    std::uint32_t pixels;
};

[[nodiscard]] const std::array<ImageKind, 2>& imageKinds();

// Every file offset (from 0) where signature starts, in file order.
[[nodiscard]] std::vector<std::size_t> signatureHits(std::span<const std::uint8_t> file,
                                                     std::span<const std::uint8_t> signature);

} // namespace orvistan::analysis
