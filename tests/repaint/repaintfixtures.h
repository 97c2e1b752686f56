#pragma once

// Pictures, icon groups and comparisons shared by the repaint tests.

#include "decode/icodecode.h"
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/peheaders.h"
#include "pebuilder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace orvistan::test {

inline constexpr std::uint32_t allSizes[] = {16, 24, 32, 48, 64, 256};
inline constexpr std::uint16_t allDepths[] = {1, 4, 8, 24, 32};

// A picture a user might draw: a shaded disc and a bar on a transparent ground, with soft edges,
// so that every size and depth has something to get right.
inline QImage drawnPicture(int size, QColor inner = QColor(255, 210, 40),
                           QColor outer = QColor(200, 30, 60)) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(size * 0.4, size * 0.4, size * 0.5);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(1, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(size * 0.06, size * 0.06, size * 0.88, size * 0.88));
    painter.setBrush(QColor(20, 60, 200));
    painter.drawRect(QRectF(size * 0.2, size * 0.44, size * 0.6, size * 0.14));
    return image;
}

inline Bytes toBytes(const QByteArray& data) {
    return Bytes(data.begin(), data.end());
}

inline Bytes pngFileOf(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return toBytes(data);
}

// Noise does not compress: a PNG of it needs about four bytes a pixel.
inline QImage noisePicture(int size, std::uint32_t seed = 7) {
    QImage image(size, size, QImage::Format_ARGB32);
    std::uint32_t state = seed;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            state = state * 1103515245u + 12345u;
            image.setPixel(x, y, 0xff000000u | (state >> 8));
        }
    return image;
}

// The image of the given kind as a group holds it, filled with the builder's pattern.
inline IconImage slotImage(std::uint32_t size, std::uint16_t depth, bool png,
                           std::uint32_t seed = 3) {
    if (png)
        return pngImage(size, size, testPattern(size, size, 64, seed));
    const std::uint32_t colours = depth <= 8 ? (1u << depth) - (depth == 1 ? 0 : 1) : 200;
    return dibImage(size, size, depth, testPattern(size, size, colours, seed));
}

// Every depth (and PNG) at every size, in that order.
inline std::vector<IconImage> everyKind() {
    std::vector<IconImage> images;
    for (const auto size : allSizes) {
        for (const auto depth : allDepths)
            images.push_back(slotImage(size, depth, false));
        images.push_back(slotImage(size, 32, true));
    }
    return images;
}

// A program's icon groups as the PE reader finds them in bytes.
inline std::vector<pe::IconGroup> groupsOf(const Bytes& program) {
    pe::MemorySource source(program);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return {};
    auto groups = pe::readIconGroups(source, *headers);
    return groups ? std::move(groups).value() : std::vector<pe::IconGroup>{};
}

// Bytes that differ between two programs of one length outside what a repaint of their icon
// groups may change: each group's run (its first image's first byte to its last image's last, in
// the original), its images' data entries (RVA and size) and its directory.
inline std::size_t outsideGroupRun(const Bytes& before, const Bytes& after) {
    if (before.size() != after.size())
        return std::max(before.size(), after.size());
    std::vector<bool> allowed(before.size(), false);
    const auto allow = [&](std::uint64_t at, std::uint64_t length) {
        for (std::uint64_t i = at; i < at + length && i < allowed.size(); ++i)
            allowed[static_cast<std::size_t>(i)] = true;
    };
    for (const auto& group : groupsOf(before)) {
        std::uint64_t first = UINT64_MAX, last = 0;
        for (const auto& entry : group.entries) {
            if (!entry.imageOffset)
                continue;
            first = std::min(first, *entry.imageOffset);
            last = std::max(last, *entry.imageOffset + entry.imageSize);
            if (entry.dataEntryOffset)
                allow(*entry.dataEntryOffset, 8);
        }
        if (first < last)
            allow(first, last - first);
        if (group.fileOffset)
            allow(*group.fileOffset, 6 + 14 * std::uint64_t{group.entries.size()});
    }
    std::size_t outside = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        outside += before[i] != after[i] && !allowed[i];
    return outside;
}

inline std::span<const std::uint8_t> imageBytes(const Bytes& program,
                                                const pe::IconDirEntry& entry) {
    return std::span<const std::uint8_t>(program).subspan(
        static_cast<std::size_t>(*entry.imageOffset), entry.imageSize);
}

inline bool isPng(std::span<const std::uint8_t> image) {
    return image.size() > 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N';
}

// An .ico file holding only this image.
inline QByteArray icoOf(std::span<const std::uint8_t> image, std::uint32_t side,
                        std::uint16_t depth) {
    Bytes ico;
    append16le(ico, 0);
    append16le(ico, 1);
    append16le(ico, 1);
    ico.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
    ico.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
    ico.push_back(0);
    ico.push_back(0);
    append16le(ico, 1);
    append16le(ico, depth);
    append32le(ico, static_cast<std::uint32_t>(image.size()));
    append32le(ico, 22);
    ico.insert(ico.end(), image.begin(), image.end());
    return QByteArray(reinterpret_cast<const char*>(ico.data()),
                      static_cast<qsizetype>(ico.size()));
}

// The image decoded by the project's own decoder, and by Qt's readers alone.
inline QImage decodeOwn(std::span<const std::uint8_t> image, std::uint32_t side,
                        std::uint16_t depth) {
    const QByteArray ico = icoOf(image, side, depth);
    return decode::decodeIcoFile(
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ico.constData()),
                                             static_cast<std::size_t>(ico.size())))
        .convertToFormat(QImage::Format_ARGB32);
}

inline QImage decodeQt(std::span<const std::uint8_t> image, std::uint32_t side,
                       std::uint16_t depth) {
    if (isPng(image))
        return QImage::fromData(reinterpret_cast<const uchar*>(image.data()),
                                static_cast<int>(image.size()), "PNG")
            .convertToFormat(QImage::Format_ARGB32);
    return QImage::fromData(icoOf(image, side, depth), "ICO")
        .convertToFormat(QImage::Format_ARGB32);
}

// How far a decoded image lies from the picture it was made from.
struct Difference {
    double colour = 0;   // mean error per colour channel (0-255) where the picture is opaque
    double alpha = 0;    // mean alpha error over every pixel
    double coverage = 0; // share of pixels that are opaque in one and transparent in the other
};

inline Difference compare(const QImage& decodedImage, const QImage& pictureImage) {
    const QImage decoded = decodedImage.convertToFormat(QImage::Format_ARGB32);
    const QImage picture = pictureImage.convertToFormat(QImage::Format_ARGB32);
    Difference difference;
    if (decoded.size() != picture.size())
        return {255, 255, 1};
    double colour = 0, alpha = 0;
    std::size_t opaque = 0, mismatched = 0, all = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = picture.pixel(x, y), got = decoded.pixel(x, y);
            ++all;
            alpha += std::abs(qAlpha(want) - qAlpha(got));
            if ((qAlpha(want) >= 128) != (qAlpha(got) >= 128))
                ++mismatched;
            if (qAlpha(want) < 128)
                continue;
            ++opaque;
            colour += std::abs(qRed(want) - qRed(got)) + std::abs(qGreen(want) - qGreen(got)) +
                      std::abs(qBlue(want) - qBlue(got));
        }
    difference.colour = opaque == 0 ? 0 : colour / (3.0 * static_cast<double>(opaque));
    difference.alpha = alpha / static_cast<double>(all);
    difference.coverage = static_cast<double>(mismatched) / static_cast<double>(all);
    return difference;
}

// For black and white images, whose pixels cannot match a coloured picture: the mean error of
// the brightness of blocks x blocks squares, both images laid on mid grey, so that dithering
// counts for what the eye sees from a step away.
inline double blockBrightnessError(const QImage& decodedImage, const QImage& pictureImage,
                                   int block) {
    const auto brightness = [block](const QImage& image, int bx, int by) {
        double sum = 0;
        for (int y = by * block; y < (by + 1) * block; ++y)
            for (int x = bx * block; x < (bx + 1) * block; ++x) {
                const QRgb p = image.pixel(x, y);
                const double a = qAlpha(p) / 255.0;
                const double luma = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
                sum += a * luma + (1 - a) * 128;
            }
        return sum / (block * block);
    };
    const QImage decoded = decodedImage.convertToFormat(QImage::Format_ARGB32);
    const QImage picture = pictureImage.convertToFormat(QImage::Format_ARGB32);
    double error = 0;
    const int across = picture.width() / block, down = picture.height() / block;
    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx)
            error += std::abs(brightness(decoded, bx, by) - brightness(picture, bx, by));
    return error / (across * down);
}

} // namespace orvistan::test
