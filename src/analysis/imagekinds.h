#pragma once

#include "storage/bytestring.h"
#include "transplant/iconkind.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvistan::analysis {

// The transplant's two kinds, under the name the analysis has always used.
using ImageKind = IconKind;
[[nodiscard]] inline const std::array<ImageKind, 2>& imageKinds() {
    return iconKinds();
}

// Every file offset (from 0) where signature starts, in file order.
[[nodiscard]] std::vector<std::size_t> signatureHits(std::span<const std::uint8_t> file,
                                                     std::span<const std::uint8_t> signature);

} // namespace orvistan::analysis
