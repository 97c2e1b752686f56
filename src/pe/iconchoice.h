#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Which image of an icon group a desktop draws when asked for an icon of a given size. Both the
// window's icon browser and the command-line analysis ask here, so they never disagree.
namespace orvistan::pe {

// One image as a group's directory lists it, sides already in pixels (a stored 0 is 256).
struct IconCandidate {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0; // bits per pixel as the directory claims them
};

// The depth a desktop runs at today; both rules below prefer it.
inline constexpr std::uint32_t displayDepth = 32;

// The desktop's sizes worth reporting: small and large icons, their high-DPI steps, and the
// 256-pixel view of file managers.
inline constexpr std::uint32_t reportedSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

// A side as a directory entry stores it: one byte, 0 standing for 256.
[[nodiscard]] constexpr std::uint32_t storedSide(std::uint32_t stored) {
    return stored == 0 ? 256 : stored;
}

// The depth a directory entry claims: its bit count, else the depth its colour count needs
// (0 colours: 256 or more, which do not fit the entry's byte).
[[nodiscard]] std::uint32_t claimedDepth(std::uint32_t bitCount, std::uint32_t colourCount);

// Windows (LookupIconIdFromDirectoryEx, and so LoadIcon, LoadImage and ExtractIcon): the largest
// size not above the request, else the smallest above it; at that size the first image of the
// display's depth, else the deepest one below it, else the shallowest one.
[[nodiscard]] std::optional<std::size_t> microsoftIconChoice(std::span<const IconCandidate> images,
                                                             std::uint32_t size,
                                                             std::uint32_t depth = displayDepth);

// Wine's loader: the smallest sum of width and height distances from the request, then the
// depth closest to the display's; the first listed wins every tie.
[[nodiscard]] std::optional<std::size_t> wineIconChoice(std::span<const IconCandidate> images,
                                                        std::uint32_t size,
                                                        std::uint32_t depth = displayDepth);

} // namespace orvistan::pe
