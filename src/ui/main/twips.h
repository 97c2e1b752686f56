#pragma once

#include <QRect>

namespace orvistan {

// The window is laid out in twips, shown at 15 twips to the (device-independent) pixel; Qt's
// device-pixel scaling takes it from there on high-DPI screens.
inline constexpr int twipsPerPixel = 15;

[[nodiscard]] constexpr int pixelsFromTwips(int twips) {
    return twips / twipsPerPixel;
}

[[nodiscard]] constexpr QRect twips(int left, int top, int width, int height) {
    return {pixelsFromTwips(left), pixelsFromTwips(top), pixelsFromTwips(width),
            pixelsFromTwips(height)};
}

} // namespace orvistan
