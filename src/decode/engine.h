#pragma once

#include "decode/dib.h"
#include "decode/drawprotocol.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The seam between the drawing process's main (the protocol, the sandbox) and the libraries that
// decode and draw. Each platform has its engine; tests have one that misbehaves on purpose.
namespace orvistan::decode {

struct RenderRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double x = 0, y = 0, w = 0, h = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Runs before the sandbox closes: whatever opening this picture will need from files (fonts,
    // a library's modules) is loaded now.
    virtual void prepare(std::span<const std::uint8_t> picture) = 0;
    // The reply to Open, status first.
    virtual void open(std::span<const std::uint8_t> picture, std::uint64_t pixelsLeft,
                      protocol::Writer& reply) = 0;
    // The reply to Render, status first; only after an Open that answered a drawing.
    virtual void render(const RenderRequest& request, protocol::Writer& reply) = 0;
};

// The platform's engine.
[[nodiscard]] std::unique_ptr<Engine> makeEngine();

// The drawing process's main: reads the first request and the picture, lets the engine prepare,
// closes the sandbox, then answers requests until the command closes them.
int serve(Engine& engine);

// Writes a failure reply: its status and the reason.
void refuse(protocol::Writer& reply, protocol::Status status, const std::string& reason);

// A decoder of one raster format, as each engine has its own: the picture's pixels within
// pixelsLeft, or why not.
using RasterDecoder = Decoded (*)(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);

// The replies every engine gives the same way. Open of a picture that is no drawing: an icon
// file (each image a PNG through decodePng, a bitmap through the project's reader), a PNG, a
// JPEG, a .bmp, or the refusal of any other kind.
void pictureReply(protocol::Writer& reply, std::span<const std::uint8_t> picture,
                  std::uint64_t pixelsLeft, RasterDecoder decodePng, RasterDecoder decodeJpeg);
// Open of a drawing whose proportions are width x height.
void drawingReply(protocol::Writer& reply, std::uint32_t width, std::uint32_t height,
                  std::uint64_t embeddedPixels);
// Render: the picture drawn, or an empty one when the library could not draw it.
void renderedReply(protocol::Writer& reply, const Rgba& picture);

} // namespace orvistan::decode
