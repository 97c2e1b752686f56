#pragma once

#include "bytestring.h"

#include <QColor>

#include <cstdint>
#include <functional>
#include <vector>

// Small 16-colour icons built byte by byte, so tests know every byte a transplant moves and every
// pixel a box shows.
namespace orvistan::test {

inline void put16le(ByteString& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

inline void put32le(ByteString& out, std::uint32_t value) {
    put16le(out, value & 0xFFFF);
    put16le(out, value >> 16);
}

// The 16 colours every 4-bit image here uses, the desktop's standard ones.
inline QColor paletteColour(int index) {
    static const QRgb colours[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                     0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                     0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    return QColor(colours[index & 15]);
}

// One 4-bit image as it sits in an .ico file: BITMAPINFOHEADER (height doubled for the mask),
// 16-entry colour table, bottom-up 4-bit rows, all-opaque 1-bit mask; every row padded to 4 bytes.
// 744 bytes for 32x32, 296 for 16x16.
inline ByteString image4bpp(int size, const std::function<int(int x, int y)>& pixel) {
    const auto side = static_cast<std::uint32_t>(size);
    const std::uint32_t colourRow = (side / 2 + 3) / 4 * 4;
    const std::uint32_t maskRow = (side / 8 + 3) / 4 * 4;
    ByteString out;
    put32le(out, 40);
    put32le(out, side);
    put32le(out, side * 2);
    put16le(out, 1);
    put16le(out, 4);
    put32le(out, 0);
    put32le(out, (colourRow + maskRow) * side);
    put32le(out, 0);
    put32le(out, 0);
    put32le(out, 16);
    put32le(out, 0);
    for (int i = 0; i < 16; ++i) {
        const QColor c = paletteColour(i);
        out.push_back(static_cast<std::uint8_t>(c.blue()));
        out.push_back(static_cast<std::uint8_t>(c.green()));
        out.push_back(static_cast<std::uint8_t>(c.red()));
        out.push_back(0);
    }
    for (int y = size - 1; y >= 0; --y) {
        ByteString row(colourRow, 0);
        for (int x = 0; x < size; ++x) {
            const auto value = static_cast<std::uint8_t>(pixel(x, y) & 15);
            auto& byte = row[static_cast<std::size_t>(x / 2)];
            byte = static_cast<std::uint8_t>(x % 2 == 0 ? byte | value << 4 : byte | value);
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    out.insert(out.end(), maskRow * side, std::uint8_t{0});
    return out;
}

inline ByteString image4bpp(int size, int colourIndex) {
    return image4bpp(size, [colourIndex](int, int) { return colourIndex; });
}

struct IcoImage {
    int size;
    ByteString bytes;
};

// An .ico file holding the images in the order given.
inline ByteString icoFile(const std::vector<IcoImage>& images) {
    ByteString out;
    put16le(out, 0);
    put16le(out, 1);
    put16le(out, static_cast<std::uint32_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const IcoImage& image : images) {
        out.push_back(static_cast<std::uint8_t>(image.size));
        out.push_back(static_cast<std::uint8_t>(image.size));
        out.push_back(16);
        out.push_back(0);
        put16le(out, 1);
        put16le(out, 4);
        put32le(out, static_cast<std::uint32_t>(image.bytes.size()));
        put32le(out, offset);
        offset += static_cast<std::uint32_t>(image.bytes.size());
    }
    for (const IcoImage& image : images)
        out.insert(out.end(), image.bytes.begin(), image.bytes.end());
    return out;
}

inline ByteString icoFile(int size, int colourIndex) {
    return icoFile({{size, image4bpp(size, colourIndex)}});
}

} // namespace orvistan::test
