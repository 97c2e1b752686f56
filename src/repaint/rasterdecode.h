#pragma once

#include "pe/iconimage.h"
#include "repaint/rgba.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Raster pictures (PNG, JPEG, BMP, GIF, anything else Qt reads) turned into plain RGBA pixels,
// every reader bounded by the picture limits; the readers' own complaints become the reason.
namespace orvistan::repaint {

struct DecodedRaster {
    Rgba image;
    std::string failure; // why it could not be decoded, for "Cannot read picture ..."

    [[nodiscard]] bool ok() const { return failure.empty(); }
};

// bytes decoded, or refused when it would hold more than pixelsLeft pixels. PNG goes through
// libpng with its user limits; everything else through Qt's readers with their allocation limit,
// never an SVG one.
[[nodiscard]] DecodedRaster decodeRaster(std::span<const std::uint8_t> bytes,
                                         std::uint64_t pixelsLeft);

// One image of an .ico file, whose header probeImage has accepted as format: a PNG through
// libpng, a bitmap through the icon decoder (with the mask and alpha rules of the desktop).
[[nodiscard]] DecodedRaster decodeIconImage(std::span<const std::uint8_t> image,
                                            const pe::ImageFormat& format,
                                            std::uint64_t pixelsLeft);

// The pixels a PNG or JPEG says it holds, once its structure has been checked against the limits
// (a JPEG's scans, a PNG's chunks besides image data): why it may not be drawn otherwise. Used for
// pictures embedded in a drawing, which another library decodes.
struct EmbeddedCheck {
    std::uint64_t pixels = 0;
    std::string failure;
};
[[nodiscard]] EmbeddedCheck checkEmbedded(std::span<const std::uint8_t> bytes);

// The number of pixels, "W x H", as a reason names it.
[[nodiscard]] std::string sizeText(std::uint64_t width, std::uint64_t height);
// Why a picture of width x height may not be drawn with pixelsLeft to spend, or nullopt.
[[nodiscard]] std::optional<std::string> tooManyPixels(std::uint64_t width, std::uint64_t height,
                                                       std::uint64_t pixelsLeft);

// True when no pixel of image shows (every alpha 0).
[[nodiscard]] bool drawsNothing(const Rgba& image);

} // namespace orvistan::repaint
