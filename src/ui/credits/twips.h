#pragma once

#include <QRect>

namespace orvistan {

// The credits windows are laid out in twips, a twentieth of a point; at the desktop's 96 dots per
// inch one pixel is 15 of them.
inline constexpr int kTwipsPerPixel = 15;

// Rounds half away from zero, so a layout mirrored about 0 stays mirrored in pixels.
[[nodiscard]] constexpr int twipsToPixels(int twips) {
    return (twips >= 0 ? twips + kTwipsPerPixel / 2 : twips - kTwipsPerPixel / 2) / kTwipsPerPixel;
}

[[nodiscard]] constexpr QRect twipsRect(int left, int top, int width, int height) {
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

} // namespace orvistan
