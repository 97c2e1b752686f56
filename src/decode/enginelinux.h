#pragma once

#include "decode/dib.h"
#include "decode/engine.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The pieces of the Linux engine: librsvg for drawings, libpng, libjpeg-turbo and the project's
// own bitmap reader for raster pictures.
namespace orvistan::decode::linux_engine {

Decoded decodePng(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);
Decoded decodeJpeg(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);

// Loads fonts and the embedded-picture readers a drawing may need, while files may be opened.
void prepareDrawing(std::span<const std::uint8_t> bytes);

class SvgDrawing {
public:
    struct Opened {
        std::unique_ptr<SvgDrawing> drawing;
        protocol::Status status = protocol::Status::Ok;
        std::string failure;
    };
    static Opened open(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);
    SvgDrawing(const SvgDrawing&) = delete;
    SvgDrawing& operator=(const SvgDrawing&) = delete;
    ~SvgDrawing();

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::uint64_t embeddedPixels() const { return m_embeddedPixels; }
    // An empty picture when librsvg or cairo cannot draw it.
    Rgba render(const RenderRequest& request) const;

private:
    struct Handle;
    explicit SvgDrawing(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
    std::uint32_t m_width = 256;
    std::uint32_t m_height = 256;
    std::uint64_t m_embeddedPixels = 0;
};

} // namespace orvistan::decode::linux_engine
