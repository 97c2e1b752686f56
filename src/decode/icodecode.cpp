/*
 * Copies decoded RGBA pixels into Qt images, and takes an icon file's first image the same way.
 */
#include "decode/icodecode.h"

#include "decode/icondecode.h"

#include <cstring>

namespace orvistan::decode {

QImage toQImage(const Rgba& rgba) {
    QImage image(static_cast<int>(rgba.width), static_cast<int>(rgba.height),
                 QImage::Format_RGBA8888);
    if (image.isNull())
        return image;
    // Copied row by row through scanLine, so nothing depends on how Qt spaces its rows.
    for (std::uint32_t y = 0; y < rgba.height; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), rgba.pixels.data() + rgba.at(0, y),
                    std::size_t{rgba.width} * 4);
    return image;
}

QImage decodeIcoFile(std::span<const std::uint8_t> bytes) {
    const Decoded decoded = decodeFirstIcoImage(bytes);
    if (!decoded.ok())
        return {};
    // A null image stays null through the conversion.
    return toQImage(decoded.image).convertToFormat(QImage::Format_ARGB32);
}

} // namespace orvistan::decode
