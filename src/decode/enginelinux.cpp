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

void frameOrFailure(protocol::Writer& reply, const Decoded& decoded) {
    if (decoded.ok()) {
        reply.frame(decoded.image);
        return;
    }
    reply.u32(static_cast<std::uint32_t>(Status::Refused));
    reply.text(decoded.failure);
}

void rasterReply(protocol::Writer& reply, const Decoded& decoded) {
    if (!decoded.ok()) {
        refuse(reply, Status::Refused, decoded.failure);
        return;
    }
    reply.u32(static_cast<std::uint32_t>(Status::Ok));
    reply.u32(static_cast<std::uint32_t>(Kind::Raster));
    reply.u32(decoded.image.width);
    reply.u32(decoded.image.height);
    reply.u64(0);
    reply.u32(1);
    reply.frame(decoded.image);
}

// One image of an icon file: a PNG through libpng, a bitmap through the project's own reader.
Decoded iconImage(std::span<const std::uint8_t> file, const pe::IconDirEntry& entry,
                  std::uint64_t pixelsLeft) {
    Decoded decoded;
    const pe::ByteReader reader(file);
    const auto image =
        entry.imageOffset
            ? reader.bytes(static_cast<std::size_t>(*entry.imageOffset), entry.imageSize)
            : std::nullopt;
    if (!image || image->empty()) {
        decoded.failure = "it lies outside the file";
        return decoded;
    }
    const auto format = pe::probeImage(
        image->first(std::min(image->size(), pe::imageProbeSize)),
        static_cast<std::uint32_t>(std::min<std::size_t>(image->size(), UINT32_MAX)));
    if (!format) {
        decoded.failure = "it has a header no icon image has";
        return decoded;
    }
    if (format->png)
        return linux_engine::decodePng(*image, pixelsLeft);
    if (auto failure = tooManyPixels(format->width, format->height, pixelsLeft); !failure.empty()) {
        decoded.failure = std::move(failure);
        return decoded;
    }
    return decodeIconDib(*image, *format);
}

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
                const Decoded decoded = iconImage(picture, entry, pixelsLeft);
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
