#pragma once

#include "repaint/rgba.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvistan::decode {
class DrawSession;
}

// SVG drawings, drawn in the drawing process (librsvg, full SVG with filters) from their own bytes
// only: a reference to anything but a data: URI inside the drawing is never opened, and what a
// drawing costs is bounded by that process's limits.
namespace orvistan::repaint {

class Drawing {
public:
    struct Opened {
        std::shared_ptr<const Drawing> drawing;
        std::string failure; // why it cannot be drawn, for "Cannot read picture ..."
    };

    // The drawing in bytes (plain or gzip-compressed), checked and drawn once to be sure it
    // shows something. pixelsLeft bounds the pictures it embeds.
    [[nodiscard]] static Opened open(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);

    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;
    ~Drawing();

    // The drawing's proportions, its longer side 256 (square when it gives no size of its own).
    [[nodiscard]] std::uint32_t width() const { return m_width; }
    [[nodiscard]] std::uint32_t height() const { return m_height; }
    // Pixels embedded pictures hold, counted against what all pictures may hold.
    [[nodiscard]] std::uint64_t embeddedPixels() const { return m_embeddedPixels; }

    // A width x height canvas, transparent, with the drawing fitted into the rectangle at
    // (x, y) of w x h. An empty picture, with the reason in failure, when it cannot be drawn.
    [[nodiscard]] Rgba render(std::uint32_t width, std::uint32_t height, double x, double y,
                              double w, double h, std::string& failure) const;

private:
    explicit Drawing(std::unique_ptr<decode::DrawSession> session);

    std::unique_ptr<decode::DrawSession> m_session; // the drawing process keeping the drawing
    std::uint32_t m_width = 256;
    std::uint32_t m_height = 256;
    std::uint64_t m_embeddedPixels = 0;
};

} // namespace orvistan::repaint
