#pragma once

#include <QRect>

namespace orvistan::platform {

// The windows are laid out in twips, a twentieth of a point: at the desktop's 96 dots per inch,
// 15 of them to the (device-independent) pixel. Qt's device-pixel scaling takes it from there
// on high-DPI screens.
inline constexpr int twipsPerPixel = 15;

// Rounds half away from zero, so a layout mirrored about 0 stays mirrored in pixels.
[[nodiscard]] constexpr int pixelsFromTwips(int twips) {
    return (twips >= 0 ? twips + twipsPerPixel / 2 : twips - twipsPerPixel / 2) / twipsPerPixel;
}

[[nodiscard]] constexpr QRect twips(int left, int top, int width, int height) {
    return {pixelsFromTwips(left), pixelsFromTwips(top), pixelsFromTwips(width),
            pixelsFromTwips(height)};
}

} // namespace orvistan::platform
