/*
 * Wraps a drawing session: open starts one from the bytes and records its size and embedded
 * pixels, and render asks that session for each canvas. Both report failure as text beside an
 * empty result.
 */
#include "repaint/drawing.h"

#include "decode/drawclient.h"

namespace orvistan::repaint {

Drawing::Drawing(std::unique_ptr<decode::DrawSession> session) : m_session(std::move(session)) {}
// Defined here because unique_ptr needs the complete DrawSession to delete it, and the header only
// declares it.
Drawing::~Drawing() = default;

Drawing::Opened Drawing::open(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    Opened opened;
    auto drawn = decode::DrawSession::open(bytes, pixelsLeft);
    if (!drawn.failure.empty()) {
        opened.failure = std::move(drawn.failure);
        return opened;
    }
    // render uses the session unchecked, so a Drawing is never made without one.
    if (!drawn.session) {
        opened.failure = "it holds no SVG drawing";
        return opened;
    }
    // make_shared cannot reach the private constructor.
    std::shared_ptr<Drawing> drawing(new Drawing(std::move(drawn.session)));
    drawing->m_width = drawn.width;
    drawing->m_height = drawn.height;
    drawing->m_embeddedPixels = drawn.embeddedPixels;
    opened.drawing = std::move(drawing);
    return opened;
}

Rgba Drawing::render(std::uint32_t width, std::uint32_t height, double x, double y, double w,
                     double h, std::string& failure) const {
    auto picture = m_session->render(width, height, x, y, w, h, failure);
    if (!picture)
        return {};
    return std::move(*picture);
}

} // namespace orvistan::repaint
