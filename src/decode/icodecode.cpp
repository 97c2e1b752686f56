#include "decode/icodecode.h"

#include "decode/icondecode.h"

#include <cstring>

namespace orvistan::decode {

QImage decodeIcoFile(std::span<const std::uint8_t> bytes) {
    const decode::Decoded decoded = decode::decodeFirstIcoImage(bytes);
    if (!decoded.ok())
        return {};
    const auto& image = decoded.image;
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_RGBA8888);
    if (out.isNull())
        return {};
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(out.scanLine(static_cast<int>(y)), image.pixels.data() + image.at(0, y),
                    std::size_t{image.width} * 4);
    return out.convertToFormat(QImage::Format_ARGB32);
}

} // namespace orvistan::decode
