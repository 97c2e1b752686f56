/*
 * Copies pixels between repaint::Rgba and QImage in both directions, as four bytes a pixel in R,
 * G, B, A order with straight alpha; neither result shares memory with its input.
 */
#pragma once

// Between the encoders' plain RGBA pictures and QImage, for tests that compare with Qt's pixels.

#include "repaint/rgba.h"

#include <QImage>

#include <cstring>

namespace orvistan::test {

inline std::uint32_t side(int length) {
    return static_cast<std::uint32_t>(length);
}

inline QImage qimageOf(const repaint::Rgba& picture) {
    // This constructor only borrows the pixel buffer, so without copy() the returned image would
    // dangle once picture is gone.
    return QImage(picture.pixels.data(), static_cast<int>(picture.width),
                  static_cast<int>(picture.height), QImage::Format_RGBA8888)
        .copy();
}

inline repaint::Rgba rgbaOf(const QImage& image) {
    // Premultiplied input, such as drawnPicture returns, has its alpha divided out here.
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    repaint::Rgba out;
    out.width = static_cast<std::uint32_t>(straight.width());
    out.height = static_cast<std::uint32_t>(straight.height());
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + out.at(0, y), straight.constScanLine(static_cast<int>(y)),
                    std::size_t{out.width} * 4);
    return out;
}

} // namespace orvistan::test
