#pragma once

#include <cstddef>
#include <cstdint>

// What one picture may cost. A picture comes from a user or a build pipeline and is read as a
// program is: every reader it passes through is bounded, so any picture is drawn in well under a
// second and in a few tens of megabytes, or refused with the limit it broke.
namespace orvistan::repaint::limits {

// A picture file is read whole. The most detailed icon drawings of the desktop's themes take a
// few hundred KiB (under 500 KiB inflated), a 1024 x 1024 PNG a few MiB.
inline constexpr std::uint64_t largestFile = 16u << 20;
// An .svgz is inflated here, never by the renderer, and not past this: the desktop's most
// detailed drawings inflate to under 1 MiB.
inline constexpr std::size_t largestInflated = 16u << 20;

// The pixels every picture together holds once decoded (12 MiB as RGBA, 2048 x 1536): three
// times the largest icon image there is (1024 x 1024), and what keeps a repaint from the largest
// picture under 64 MB in all. Pictures embedded in an SVG count the same way.
inline constexpr std::uint64_t mostPixels = 3u << 20;
// A longer side is refused before any pixels are made (libpng's own check of the header).
inline constexpr std::uint32_t longestSide = 16384;

// A progressive JPEG is drawn scan by scan over the whole picture; encoders write about ten
// scans and the format's own scripts stay under 64.
inline constexpr std::size_t mostJpegScans = 100;

// Elements of an SVG drawing: the most detailed icon in the desktop's themes has about 2,600;
// librsvg draws a simple shape in a few microseconds, and a drawing is drawn once per size.
inline constexpr std::size_t mostSvgElements = 20000;
// Text is laid out by Pango for every element, about a hundred times the cost of a shape; icon
// drawings turn their lettering into paths.
inline constexpr std::size_t mostSvgTexts = 200;
// A filter (a soft shadow, a blur) is drawn into a surface of its own per element using it,
// about a millisecond each at 256 pixels; a themed icon uses a handful.
inline constexpr std::size_t mostSvgFilterUses = 64;
// Filter steps: each primitive of a filter (a blur, an offset, a merge) is drawn over the whole of
// each element the filter is used on, also in every copy a <use> makes; a soft shadow is a few
// primitives on a few elements.
inline constexpr std::size_t mostSvgFilterSteps = 512;
// Pictures embedded as data: URIs; an icon drawing embeds at most a few.
inline constexpr std::size_t mostEmbedded = 64;
// Pixels of embedded pictures counted once per time they are drawn (each is scaled anew, about
// two milliseconds per million pixels): four times what pictures may hold.
inline constexpr std::uint64_t mostEmbeddedPixelsDrawn = 4 * mostPixels;
// Chunks other than image data in an embedded PNG (the renderer's PNG reader decompresses text
// chunks); an encoder writes under a dozen.
inline constexpr std::size_t mostEmbeddedPngChunks = 64;

// An .ico file of every size and depth a desktop knows holds a few dozen images; the directory
// of a crafted one could list the same large image tens of thousands of times.
inline constexpr std::size_t mostIcoImages = 256;

} // namespace orvistan::repaint::limits
