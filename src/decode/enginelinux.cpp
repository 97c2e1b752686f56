/*
 * Looks at the bytes to choose between the raster decoders and the SVG code. A drawing that opens
 * is stored, and render draws from the stored one, refusing while there is none.
 */
#include "decode/enginelinux.h"

#include "decode/picturebytes.h"

namespace orvistan::decode {
namespace {

class LinuxEngine final : public Engine {
public:
    void prepare(std::span<const std::uint8_t> picture) override {
        if (looksLikeDrawing(picture))
            linux_engine::prepareDrawing(picture);
    }

    void open(std::span<const std::uint8_t> picture, std::uint64_t pixelsLeft,
              protocol::Writer& reply) override {
        if (!looksLikeDrawing(picture))
            return pictureReply(reply, picture, pixelsLeft, linux_engine::decodePng,
                                linux_engine::decodeJpeg);
        auto opened = linux_engine::SvgDrawing::open(picture, pixelsLeft);
        if (!opened.drawing) {
            refuse(reply, opened.status, opened.failure);
            return;
        }
        // Stored before the reply is written: the reply reads its sizes through the member, and
        // later renders need the drawing alive after open returns.
        m_drawing = std::move(opened.drawing);
        drawingReply(reply, m_drawing->width(), m_drawing->height(), m_drawing->embeddedPixels());
    }

    void render(const RenderRequest& request, protocol::Writer& reply) override {
        if (!m_drawing) {
            refuse(reply, protocol::Status::Refused, "it is not a drawing");
            return;
        }
        renderedReply(reply, m_drawing->render(request));
    }

private:
    std::unique_ptr<linux_engine::SvgDrawing> m_drawing;
};

} // namespace

std::unique_ptr<Engine> makeEngine() {
    return std::make_unique<LinuxEngine>();
}

} // namespace orvistan::decode
