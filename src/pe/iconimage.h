#pragma once

#include "pe/icondirectory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvistan::pe {

// What an icon image's own header says it is: a DIB (BITMAPINFOHEADER, height doubled for the
// mask) or a PNG stream.
struct ImageFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitCount = 0;
    bool png = false;
    // As stored: a PNG's IHDR bit depth and colour type; a DIB's header size, compression and
    // colour-table entries used (0: as many as the depth allows).
    std::uint8_t pngBitDepth = 0;
    std::uint8_t pngColourType = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

// BITMAPINFOHEADER: the header every icon writer uses, and the only one rewritten here.
inline constexpr std::uint32_t bitmapInfoHeaderSize = 40;

// The bytes of a DIB icon image of that size and depth with a BITMAPINFOHEADER: header, colour
// table, colour rows and mask rows, each row padded to 32 bits.
[[nodiscard]] std::uint64_t dibImageBytes(std::uint32_t width, std::uint32_t height,
                                          std::uint16_t bitCount, std::uint32_t tableEntries);

// The colour-table entries a DIB of this depth holds: coloursUsed when it is set and smaller
// than the depth allows, else all of them; none above 8 bits.
[[nodiscard]] std::uint32_t dibTableEntries(std::uint16_t bitCount, std::uint32_t coloursUsed);

// Every PNG stream starts with these eight bytes; an icon image that does is a PNG, whatever its
// directory entry says.
inline constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 'P',  'N',  'G',
                                                          '\r', '\n', 0x1a, '\n'};
[[nodiscard]] inline bool startsAsPng(std::span<const std::uint8_t> image) {
    return image.size() >= pngSignature.size() &&
           std::equal(pngSignature.begin(), pngSignature.end(), image.begin());
}
// The desktop draws icons up to 256 pixels; icon files made for larger screens reach 1024.
inline constexpr std::uint32_t maxSide = 1024;

// Bytes of an image's start that probeImage needs (the BITMAPINFOHEADER; a PNG's IHDR is shorter).
inline constexpr std::size_t imageProbeSize = 40;
// Larger images are refused: a 256x256 32-bit icon takes under 300 KiB, PNG ones far less.
inline constexpr std::uint32_t maxImageBytes = 32u << 20;

// The format of an image given its first bytes and its full size; nullopt when the header is not
// one the desktop accepts in an icon, or the pixels it announces cannot fit in `totalSize`.
[[nodiscard]] std::optional<ImageFormat> probeImage(std::span<const std::uint8_t> start,
                                                    std::uint32_t totalSize);

// A one-image .ico file: ICONDIR, one ICONDIRENTRY describing `format` whose data starts at 22,
// then the image bytes unchanged.
[[nodiscard]] std::vector<std::uint8_t> assembleIcoFile(const ImageFormat& format,
                                                        std::span<const std::uint8_t> image);

} // namespace orvistan::pe
