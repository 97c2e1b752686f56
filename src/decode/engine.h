#pragma once

#include "decode/dib.h"
#include "decode/drawprotocol.h"
#include "pe/icondirectory.h"

#include <cstdint>
#include <memory>
#include <span>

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

// The replies every engine gives the same way: one frame of an icon file's image or why it
// failed, and a raster picture's whole Open reply.
void frameOrFailure(protocol::Writer& reply, const Decoded& decoded);
void rasterReply(protocol::Writer& reply, const Decoded& decoded);

// One image of an icon file: a PNG through the engine's own decodePng, a bitmap through the
// project's reader, within pixelsLeft.
using PngDecoder = Decoded (*)(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft);
[[nodiscard]] Decoded iconImage(std::span<const std::uint8_t> file, const pe::IconDirEntry& entry,
                                std::uint64_t pixelsLeft, PngDecoder decodePng);

} // namespace orvistan::decode
