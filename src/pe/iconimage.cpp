#include "pe/iconimage.h"

#include "pe/bytereader.h"
#include "pe/directorywriter.h"

#include <array>

namespace orvistan::pe {
namespace {

constexpr std::uint32_t ihdr = 0x49484452; // "IHDR", read big-endian
constexpr std::uint32_t biRgb = 0;
constexpr std::uint32_t biBitfields = 3;

// Relies on probeImage having matched the signature, and needs the first 26 bytes. A shorter start
// fails through the empty optionals.
std::optional<ImageFormat> probePng(const ByteReader& reader) {
    // Signature, then the IHDR chunk: length 13, type, width, height, bit depth, colour type.
    if (reader.u32be(8) != 13 || reader.u32be(12) != ihdr)
        return std::nullopt;
    const auto width = reader.u32be(16);
    const auto height = reader.u32be(20);
    const auto depth = reader.u8(24);
    const auto colourType = reader.u8(25);
    if (!width || !height || !depth || !colourType)
        return std::nullopt;
    if (*width == 0 || *height == 0 || *width > maxSide || *height > maxSide)
        return std::nullopt;
    unsigned channels = 0;
    switch (*colourType) {
    case 0: // grey
    case 3: // palette
        channels = 1;
        break;
    case 2: // RGB
        channels = 3;
        break;
    case 4: // grey and alpha
        channels = 2;
        break;
    case 6: // RGBA
        channels = 4;
        break;
    default:
        return std::nullopt;
    }
    if (*depth != 1 && *depth != 2 && *depth != 4 && *depth != 8 && *depth != 16)
        return std::nullopt;
    // The bit count is per pixel, not per channel: RGBA at depth 8 gives 4 * 8 = 32, and a palette
    // image at depth 8 gives 8.
    ImageFormat format{*width, *height, static_cast<std::uint16_t>(channels * *depth), true};
    format.pngBitDepth = *depth;
    format.pngColourType = *colourType;
    return format;
}

std::uint64_t rowBytes(std::uint64_t width, std::uint64_t bits) {
    // A 33-pixel row at 1 bit gives (33 + 31) / 32 * 4 = 8 bytes, where 32 pixels take 4.
    return (width * bits + 31) / 32 * 4; // DIB rows are padded to 32 bits
}

std::optional<ImageFormat> probeDib(const ByteReader& reader, std::uint32_t totalSize) {
    const auto headerSize = reader.u32le(0);
    const auto width = reader.u32le(4);
    // Read as unsigned, so a height of -64 becomes 4294967232, and half of that is far above
    // maxSide.
    const auto doubledHeight = reader.u32le(8);
    const auto planes = reader.u16le(12);
    const auto bits = reader.u16le(14);
    const auto compression = reader.u32le(16);
    const auto coloursUsed = reader.u32le(32);
    if (!headerSize || !width || !doubledHeight || !planes || !bits || !compression || !coloursUsed)
        return std::nullopt;
    // The height counts the colour rows and the mask rows; a negative (top-down) one is not an
    // icon.
    if (*headerSize < bitmapInfoHeaderSize || *planes != 1 || *width == 0 || *width > maxSide ||
        *doubledHeight == 0 || *doubledHeight % 2 != 0 || *doubledHeight / 2 > maxSide)
        return std::nullopt;
    const std::uint32_t height = *doubledHeight / 2;
    std::uint64_t palette = 0;
    switch (*bits) {
    case 1:
    case 4:
    case 8:
        if (*compression != biRgb)
            return std::nullopt;
        // The palette is counted in four-byte entries. At 4 bits, a coloursUsed of 10 counts 10,
        // while 0 or 300 counts the full 16.
        palette = *coloursUsed != 0 && *coloursUsed < (1u << *bits) ? *coloursUsed : (1u << *bits);
        break;
    case 16:
    case 32:
        if (*compression != biRgb && *compression != biBitfields)
            return std::nullopt;
        // With bitfields, three four-byte colour masks are counted after the header, in the place
        // of a palette.
        palette = *compression == biBitfields ? 3 : 0;
        break;
    case 24:
        if (*compression != biRgb)
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    // The colour bitmap must be all there; a missing mask is tolerated as fully opaque.
    const std::uint64_t needed =
        std::uint64_t{*headerSize} + 4 * palette + rowBytes(*width, *bits) * height;
    // A 32x32 image at 32 bits with a 40-byte header needs 40 + 128 * 32 = 4136 bytes; its 128
    // mask bytes are not demanded. The sum is 64-bit and both sides are at most 1024, so it cannot
    // overflow.
    if (needed > totalSize)
        return std::nullopt;
    ImageFormat format{*width, height, *bits, false};
    format.headerSize = *headerSize;
    format.compression = *compression;
    format.coloursUsed = *coloursUsed;
    return format;
}

} // namespace

std::uint32_t dibTableEntries(std::uint16_t bitCount, std::uint32_t coloursUsed) {
    // Returning early also keeps the shift below in range, since a bit count of 32 would be
    // undefined there.
    if (bitCount > 8)
        return 0;
    const std::uint32_t full = 1u << bitCount;
    return coloursUsed != 0 && coloursUsed < full ? coloursUsed : full;
}

std::uint64_t dibImageBytes(std::uint32_t width, std::uint32_t height, std::uint16_t bitCount,
                            std::uint32_t tableEntries) {
    // Unlike the check in probeDib, this includes the mask. A 16x16 image at 4 bits with 16 table
    // entries takes 40 + 64 + (8 + 4) * 16 = 296 bytes.
    return bitmapInfoHeaderSize + std::uint64_t{4} * tableEntries +
           (rowBytes(width, bitCount) + rowBytes(width, 1)) * height;
}

std::optional<ImageFormat> probeImage(std::span<const std::uint8_t> start,
                                      std::uint32_t totalSize) {
    const ByteReader reader(start);
    // `start` is a prefix of the image, so one longer than the stated total is contradictory and
    // refused.
    if (totalSize > maxImageBytes || start.size() > totalSize)
        return std::nullopt;
    // A start with the signature is judged as PNG alone: if probePng refuses it, it is not tried
    // as a DIB. Under eight bytes there is no signature to compare, and probeDib then fails for
    // lack of fields.
    if (const auto signature = reader.bytes(0, pngSignature.size());
        signature && std::equal(signature->begin(), signature->end(), pngSignature.begin()))
        return probePng(reader);
    return probeDib(reader, totalSize);
}

std::vector<std::uint8_t> assembleIcoFile(const ImageFormat& format,
                                          std::span<const std::uint8_t> image) {
    return assembleIcoFile(1, [&](std::size_t) {
        return IcoFileImage{directorySide(format.width),
                            directorySide(format.height),
                            format.bitCount < 8 && !format.png
                                ? static_cast<std::uint8_t>(1u << format.bitCount)
                                : std::uint8_t{0},
                            1,
                            format.bitCount,
                            image};
    });
}

} // namespace orvistan::pe
