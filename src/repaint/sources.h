#pragma once

#include "repaint/rgba.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The pictures a user gives, and for each icon image the one that stands for it, brought to the
// image's size.
namespace orvistan::repaint {

class Drawing;

// One picture a new image can be made from: a raster picture, one image of an .ico file, or an
// SVG drawing that can be rendered at any size.
struct Source {
    std::filesystem::path path;
    std::optional<std::size_t> icoImage;    // which image of an .ico file, from 0
    Rgba image;                             // raster sources
    std::shared_ptr<const Drawing> drawing; // drawings
    std::vector<std::uint8_t> icoBytes;     // an .ico image's own bytes, for a copy
    std::uint32_t icoBitCount = 0;          // its depth as its header gives it

    [[nodiscard]] bool scalable() const { return drawing != nullptr; }
    // A raster source's size; a drawing's own proportions, its longer side 256.
    [[nodiscard]] int width() const;
    [[nodiscard]] int height() const;
};

// Why a picture could not be used, for a message naming it.
struct PictureFailure {
    std::filesystem::path path;
    std::string reason;
};

// A drawing that could be read but not drawn at a size asked for later (its drawing process
// ran past a limit): the repaint ends with the picture's message.
class PictureFailedError : public std::exception {
public:
    explicit PictureFailedError(PictureFailure failure) : m_failure(std::move(failure)) {}
    [[nodiscard]] const PictureFailure& failure() const { return m_failure; }
    [[nodiscard]] const char* what() const noexcept override { return m_failure.reason.c_str(); }

private:
    PictureFailure m_failure;
};

struct LoadedPictures {
    std::vector<Source> sources;
    std::optional<PictureFailure> failure; // the first picture that cannot be read
};

// Reads every picture, each known by its bytes whatever its name: SVG (plain or gzip-compressed)
// as drawings, icon files image by image, PNG, JPEG and BMP, each decoded in a drawing process
// the kernel bounds; every one within the picture limits. Stops at the first picture that cannot be
// read, or that draws nothing.
[[nodiscard]] LoadedPictures loadPictures(const std::vector<std::filesystem::path>& paths);

// How the picture for one image was made from its source.
enum class Making {
    Exact,      // the source has the image's size
    Rendered,   // a drawing rendered at the image's size
    ScaledDown, // the smallest larger source, area-averaged down
    ScaledUp,   // the largest source, smoothly enlarged
};

struct Choice {
    std::size_t source = 0; // index into the sources
    Making making = Making::Exact;
};

// The source for a width x height image: one of exactly that size (an .ico image of the slot's
// depth before others, raster pictures before drawings), else a drawing, else the smallest larger
// one, else the largest. nullopt when there are no sources.
[[nodiscard]] std::optional<Choice> chooseSource(const std::vector<Source>& sources,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t depth);

// The source brought to width x height; a source of another shape keeps its proportions and is
// centred on transparent pixels. Throws PictureFailedError when a drawing cannot be drawn.
[[nodiscard]] Rgba pictureFor(const Source& source, Making making, std::uint32_t width,
                              std::uint32_t height);

// image reduced to width x height by averaging, for each new pixel, the source pixels its area
// covers (partly covered pixels count by the part covered), weighted by their alpha, so
// transparent pixels lend no colour. Both sides must not grow.
[[nodiscard]] Rgba areaAverage(const Rgba& image, std::uint32_t width, std::uint32_t height);

// image enlarged to width x height by bilinear interpolation, weighted by alpha. Both sides must
// not shrink.
[[nodiscard]] Rgba enlarge(const Rgba& image, std::uint32_t width, std::uint32_t height);

} // namespace orvistan::repaint
