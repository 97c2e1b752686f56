#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSvgRenderer;

// The pictures a user gives, and for each icon image the one that stands for it, brought to the
// image's size.
namespace orvistan::repaint {

// One picture a new image can be made from: a raster picture, one image of an .ico file, or an
// SVG drawing that can be rendered at any size.
struct Source {
    std::filesystem::path path;
    std::optional<std::size_t> icoImage; // which image of an .ico file, from 0
    QImage image;                        // raster sources, as ARGB32 premultiplied
    std::shared_ptr<QSvgRenderer> svg;   // drawings
    QSize drawingSize;                   // a drawing's own proportions (never empty)
    std::vector<std::uint8_t> icoBytes;  // an .ico image's own bytes, for a copy
    std::uint32_t icoBitCount = 0;       // its depth as its header gives it

    [[nodiscard]] bool scalable() const { return svg != nullptr; }
    [[nodiscard]] int width() const { return svg ? drawingSize.width() : image.width(); }
    [[nodiscard]] int height() const { return svg ? drawingSize.height() : image.height(); }
};

// Why a picture could not be used, for a message naming it.
struct PictureFailure {
    std::filesystem::path path;
    std::string reason;
};

struct LoadedPictures {
    std::vector<Source> sources;
    std::optional<PictureFailure> failure; // the first picture that cannot be read
};

// Reads every picture: .svg/.svgz as drawings, icon files (by their bytes) image by image,
// anything else through Qt's image readers. Stops at the first picture that cannot be read.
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

// The source brought to width x height (ARGB32 premultiplied); a source of another shape keeps
// its proportions and is centred on transparent pixels.
[[nodiscard]] QImage pictureFor(const Source& source, Making making, std::uint32_t width,
                                std::uint32_t height);

// image reduced to width x height by averaging, for each new pixel, the source pixels its area
// covers (partly covered pixels count by the part covered); premultiplied, so transparent pixels
// lend no colour. Both sides must not grow.
[[nodiscard]] QImage areaAverage(const QImage& image, int width, int height);

} // namespace orvistan::repaint
