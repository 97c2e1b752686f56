#include "decode/enginelinux.h"

#include "decode/picturelimits.h"
#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"

namespace orvistan::decode {
namespace {

using protocol::Kind;
using protocol::Status;

class LinuxEngine final : public Engine {
public:
    void prepare(std::span<const std::uint8_t> picture) override {
        if (linux_engine::looksLikeDrawing(picture))
            linux_engine::prepareDrawing(picture);
    }

    void open(std::span<const std::uint8_t> picture, std::uint64_t pixelsLeft,
              protocol::Writer& reply) override {
        if (linux_engine::looksLikeDrawing(picture)) {
            auto opened = linux_engine::SvgDrawing::open(picture, pixelsLeft);
            if (!opened.drawing) {
                refuse(reply, opened.status, opened.failure);
                return;
            }
            m_drawing = std::move(opened.drawing);
            reply.u32(static_cast<std::uint32_t>(Status::Ok));
            reply.u32(static_cast<std::uint32_t>(Kind::Drawing));
            reply.u32(m_drawing->width());
            reply.u32(m_drawing->height());
            reply.u64(m_drawing->embeddedPixels());
            reply.u32(0);
            return;
        }
        pe::MemorySource memory(picture);
        if (const auto entries = pe::readIcoDirectory(memory)) {
            if (entries->size() > limits::mostIcoImages) {
                refuse(reply, Status::Refused,
                       "the icon file lists " + std::to_string(entries->size()) +
                           " images, more than any icon file holds");
                return;
            }
            reply.u32(static_cast<std::uint32_t>(Status::Ok));
            reply.u32(static_cast<std::uint32_t>(Kind::IconFile));
            reply.u32(0);
            reply.u32(0);
            reply.u64(0);
            reply.u32(static_cast<std::uint32_t>(entries->size()));
            for (const auto& entry : *entries) {
                const Decoded decoded =
                    iconImage(picture, entry, pixelsLeft, linux_engine::decodePng);
                if (decoded.ok())
                    pixelsLeft -= std::min<std::uint64_t>(
                        pixelsLeft, std::uint64_t{decoded.image.width} * decoded.image.height);
                frameOrFailure(reply, decoded);
            }
            return;
        }
        if (linux_engine::isPng(picture))
            return rasterReply(reply, linux_engine::decodePng(picture, pixelsLeft));
        if (linux_engine::isJpeg(picture))
            return rasterReply(reply, linux_engine::decodeJpeg(picture, pixelsLeft));
        if (isBmpFile(picture))
            return rasterReply(reply, decodeBmpFile(picture, pixelsLeft));
        refuse(reply, Status::Refused,
               "it is not a picture of a kind that can be read (PNG, JPEG, BMP, ICO, SVG or SVGZ)");
    }

    void render(const RenderRequest& request, protocol::Writer& reply) override {
        if (!m_drawing) {
            refuse(reply, Status::Refused, "it is not a drawing");
            return;
        }
        const Rgba picture = m_drawing->render(request);
        if (picture.empty()) {
            refuse(reply, Status::LibraryFailed, "librsvg cannot render it");
            return;
        }
        reply.frame(picture);
    }

private:
    std::unique_ptr<linux_engine::SvgDrawing> m_drawing;
};

} // namespace

std::unique_ptr<Engine> makeEngine() {
    return std::make_unique<LinuxEngine>();
}

} // namespace orvistan::decode
