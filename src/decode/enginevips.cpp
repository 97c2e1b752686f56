/*
 * Decodes PNG, JPEG and SVG bytes through libvips into straight RGBA and writes the replies.
 * prepare has to succeed first, or open only answers with a failure. A raster picture is decoded
 * in one go and nothing of it is kept, while a drawing's plain source stays in m_svg and is parsed
 * again for each draw. An empty m_svg is how render knows there is no drawing, so openDrawing
 * clears it whenever it refuses after filling it.
 */
#include "decode/dib.h"
#include "decode/engine.h"
#include "decode/picturebytes.h"
#include "decode/picturelimits.h"

#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>

// The Windows engine: libvips (its PNG, JPEG and SVG loaders, nothing else) for pictures and
// drawings, the project's own reader for bitmaps and icon files. libvips bounds neither the
// pixels a picture makes nor what a drawing costs, so every size is checked here against the
// picture limits before a pixel is made, and the drawing process's job bounds the rest.
namespace orvistan::decode {
namespace {

using protocol::Status;

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// What libvips said last, as one line.
std::string vipsReason(const char* fallback) {
    // libvips appends to one error buffer, so the text is copied out and the buffer cleared;
    // otherwise the next failure would repeat this one.
    std::string said = vips_error_buffer();
    vips_error_clear();
    std::replace(said.begin(), said.end(), '\n', ' ');
    while (!said.empty() && said.back() == ' ')
        said.pop_back();
    return said.empty() ? fallback : said;
}

// An .svgz inflated here, never by the renderer, and not past the limit.
std::optional<std::vector<std::uint8_t>> inflated(std::span<const std::uint8_t> bytes,
                                                  std::string& failure) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        failure = "it cannot be inflated";
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[16384];
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            failure = "it is a damaged SVGZ";
            return std::nullopt;
        }
        // avail_out is the room left over: with 384 bytes left, the first 16000 of the 16384 are
        // new.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        // Tested after each chunk, so the output passes the limit by at most one chunk before the
        // work stops.
        if (out.size() > limits::largestInflated) {
            inflateEnd(&stream);
            failure = "it inflates to more than " + std::to_string(limits::largestInflated >> 20) +
                      " MiB";
            return std::nullopt;
        }
        // The input is used up and the chunk still has room, so no more can come out and the
        // stream was cut short. A full chunk proves nothing, as zlib may still hold output.
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            failure = "it is a damaged SVGZ";
            return std::nullopt;
        }
    }
    inflateEnd(&stream);
    return out;
}

// Every interpretation, band count and depth becomes 8-bit sRGB with straight alpha.
Decoded pixelsOf(VipsImage* loaded) {
    Decoded decoded;
    VipsImage* step = nullptr;
    if (vips_colourspace(loaded, &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        decoded.failure = vipsReason("its colours cannot be read");
        return decoded;
    }
    Image srgb(step);
    // A picture without alpha has three bands here and gets a fourth of 255, fully opaque.
    if (vips_image_get_bands(srgb.get()) == 3) {
        if (vips_bandjoin_const1(srgb.get(), &step, 255, nullptr) != 0) {
            decoded.failure = vipsReason("its colours cannot be read");
            return decoded;
        }
        // The joined image holds its own reference to its input, so dropping the old one here does
        // not end it.
        srgb.reset(step);
    }
    if (vips_image_get_format(srgb.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast(srgb.get(), &step, VIPS_FORMAT_UCHAR, nullptr) != 0) {
            decoded.failure = vipsReason("its colours cannot be read");
            return decoded;
        }
        srgb.reset(step);
    }
    if (vips_image_get_bands(srgb.get()) != 4) {
        decoded.failure = "its pixels cannot be read as RGBA";
        return decoded;
    }
    std::size_t size = 0;
    // libvips computes pixels on demand, so the decoding work runs here and damage beyond the
    // header may first show at this call.
    void* memory = vips_image_write_to_memory(srgb.get(), &size);
    if (!memory) {
        decoded.failure = vipsReason("its pixels cannot be read");
        return decoded;
    }
    const auto width = static_cast<std::uint32_t>(vips_image_get_width(srgb.get()));
    const auto height = static_cast<std::uint32_t>(vips_image_get_height(srgb.get()));
    // Widened before multiplying: 40000 x 40000 x 4 is 6.4 billion, more than 32 bits hold.
    if (size == std::size_t{width} * height * 4) {
        decoded.image.width = width;
        decoded.image.height = height;
        const auto* bytes = static_cast<const std::uint8_t*>(memory);
        decoded.image.pixels.assign(bytes, bytes + size);
    } else {
        decoded.failure = "its pixels cannot be read as RGBA";
    }
    // Both branches come through here; the pixels were copied above, and the buffer is the
    // caller's to free.
    g_free(memory);
    return decoded;
}

// A PNG or JPEG: its header read, its size checked, and only then its pixels.
Decoded decodeRaster(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft, bool png) {
    Decoded decoded;
    VipsImage* opened = nullptr;
    // The load call reads the header; sequential access then lets the rows be decoded once from
    // top to bottom, which is all pixelsOf needs. libvips does not copy the source, so the bytes
    // must outlive the image.
    const int failed =
        png ? vips_pngload_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &opened,
                                  "access", VIPS_ACCESS_SEQUENTIAL, nullptr)
            : vips_jpegload_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), &opened,
                                   "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (failed != 0) {
        decoded.failure = std::string(png ? "it is a damaged PNG (" : "it is a damaged JPEG (") +
                          vipsReason("its header cannot be read") + ")";
        return decoded;
    }
    const Image image(opened);
    const auto width = static_cast<std::uint64_t>(vips_image_get_width(image.get()));
    const auto height = static_cast<std::uint64_t>(vips_image_get_height(image.get()));
    if (width > limits::longestSide || height > limits::longestSide) {
        decoded.failure = "it is " + sizeText(width, height) + " pixels, more than " +
                          std::to_string(limits::longestSide) + " on a side";
        return decoded;
    }
    if (auto failure = tooManyPixels(width, height, pixelsLeft); !failure.empty()) {
        decoded.failure = std::move(failure);
        return decoded;
    }
    return pixelsOf(image.get());
}

class VipsEngine final : public Engine {
public:
    void prepare(std::span<const std::uint8_t>) override {
        // There is no reply to write to yet, so a failure just leaves m_ready false and open
        // reports it.
        if (VIPS_INIT("orvistan-draw") != 0)
            return;
        m_ready = true;
        // Only the loaders a picture of the accepted kinds needs: every other one (and the
        // ones that would open a file a drawing names) is refused by libvips itself.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        // Blocking a class blocks everything derived from it, so these are let through after the
        // base class is blocked; the other way round they would be blocked again.
        for (const char* loader :
             {"VipsForeignLoadPng", "VipsForeignLoadJpeg", "VipsForeignLoadSvg"})
            vips_operation_block_set(loader, FALSE);
        vips_concurrency_set(static_cast<int>(limits::drawThreads));
        // Without the operation cache, libvips does not hold on to finished images after their
        // last reference goes.
        vips_cache_set_max(0);
    }

    void open(std::span<const std::uint8_t> picture, std::uint64_t pixelsLeft,
              protocol::Writer& reply) override {
        if (!m_ready) {
            refuse(reply, Status::LibraryFailed, "libvips cannot be started");
            return;
        }
        if (looksLikeDrawing(picture))
            return openDrawing(picture, pixelsLeft, reply);
        // RasterDecoder is a plain function pointer, so these lambdas capture nothing and each
        // fixes the format by a constant.
        pictureReply(
            reply, picture, pixelsLeft,
            [](std::span<const std::uint8_t> bytes, std::uint64_t left) {
                return decodeRaster(bytes, left, true);
            },
            [](std::span<const std::uint8_t> bytes, std::uint64_t left) {
                return decodeRaster(bytes, left, false);
            });
    }

    void render(const RenderRequest& request, protocol::Writer& reply) override {
        if (m_svg.empty()) {
            refuse(reply, Status::Refused, "it is not a drawing");
            return;
        }
        renderedReply(reply, draw(request));
    }

private:
    // Unpacks the source, loads it for its natural size, derives the proportions and draws it once
    // as a trial, so a drawing that parses but cannot be drawn is refused now and not at the first
    // render.
    void openDrawing(std::span<const std::uint8_t> picture, std::uint64_t pixelsLeft,
                     protocol::Writer& reply) {
        if (isGzip(picture)) {
            std::string failure;
            auto plain = inflated(picture, failure);
            if (!plain) {
                refuse(reply, Status::Refused, failure);
                return;
            }
            m_svg = std::move(*plain);
        } else {
            m_svg.assign(picture.begin(), picture.end());
        }
        VipsImage* opened = nullptr;
        if (vips_svgload_buffer(m_svg.data(), m_svg.size(), &opened, nullptr) != 0) {
            m_svg.clear();
            refuse(reply, Status::LibraryFailed,
                   "librsvg cannot read it (" + vipsReason("it is not a drawing") + ")");
            return;
        }
        const Image image(opened);
        m_intrinsicWidth = vips_image_get_width(image.get());
        m_intrinsicHeight = vips_image_get_height(image.get());
        // Without a positive size the 256 x 256 defaults stay, and the trial draw then returns an
        // empty picture, which ends in a refusal.
        if (m_intrinsicWidth > 0 && m_intrinsicHeight > 0) {
            // Only the proportions matter: a drawing is rendered at each image's own size.
            const double ratio = m_intrinsicWidth / m_intrinsicHeight;
            // The longer side stays 256 and the other follows: 400 x 100 has ratio 4 and becomes
            // 256 x 64, 100 x 400 becomes 64 x 256. The lower clamp keeps 1000 x 1 at a height of
            // 1 where 0.256 would be cut to 0.
            if (ratio >= 1)
                m_height = static_cast<std::uint32_t>(std::clamp(256 / ratio, 1.0, 256.0));
            else
                m_width = static_cast<std::uint32_t>(std::clamp(256 * ratio, 1.0, 256.0));
        }
        if (std::uint64_t{m_width} * m_height > pixelsLeft) {
            m_svg.clear();
            refuse(reply, Status::Refused, tooManyPixels(m_width, m_height, pixelsLeft));
            return;
        }
        const Rgba probe = draw(
            {m_width, m_height, 0, 0, static_cast<double>(m_width), static_cast<double>(m_height)});
        // An empty picture means the draw failed; a filled one that is wholly transparent means it
        // worked but left nothing to see. The two get different statuses.
        if (probe.empty() || drawsNothing(probe)) {
            const bool nothing = !probe.empty();
            m_svg.clear();
            if (nothing)
                refuse(reply, Status::Refused, "it draws nothing: every pixel is transparent");
            else
                refuse(reply, Status::LibraryFailed, "librsvg cannot render it");
            return;
        }
        // No embedded pixels are counted here, so zero is reported.
        drawingReply(reply, m_width, m_height, 0);
    }

    // The drawing fitted into the request's rectangle, keeping its proportions and centred, on
    // a transparent canvas of the request's size.
    Rgba draw(const RenderRequest& request) const {
        if (m_intrinsicWidth <= 0 || m_intrinsicHeight <= 0 || request.w <= 0 || request.h <= 0)
            return {};
        // The smaller factor makes both sides fit: 400 x 100 in a 128 x 128 rectangle gives
        // min(0.32, 1.28) = 0.32, so 128 x 32, and top below becomes y + 48.
        const double scale = std::min(request.w / m_intrinsicWidth, request.h / m_intrinsicHeight);
        VipsImage* drawn = nullptr;
        // The source is loaded afresh at the wanted scale, so the shapes are rasterised at their
        // final size and no pixels are stretched.
        if (vips_svgload_buffer(const_cast<std::uint8_t*>(m_svg.data()), m_svg.size(), &drawn,
                                "scale", scale, nullptr) != 0)
            return {};
        const Image image(drawn);
        const double left = request.x + (request.w - m_intrinsicWidth * scale) / 2;
        const double top = request.y + (request.h - m_intrinsicHeight * scale) / 2;
        VipsImage* placed = nullptr;
        // The offsets are rounded to whole pixels. The default background is zero in every band,
        // alpha included, which makes the margins transparent.
        if (vips_embed(image.get(), &placed, static_cast<int>(std::lround(left)),
                       static_cast<int>(std::lround(top)), static_cast<int>(request.width),
                       static_cast<int>(request.height), "extend", VIPS_EXTEND_BACKGROUND,
                       nullptr) != 0)
            return {};
        const Image canvas(placed);
        Decoded decoded = pixelsOf(canvas.get());
        if (!decoded.ok() || decoded.image.width != request.width ||
            decoded.image.height != request.height)
            return {};
        return std::move(decoded.image);
    }

    bool m_ready = false;
    // The open drawing's source, already inflated; empty when there is none.
    std::vector<std::uint8_t> m_svg;
    // The natural size the loader reports, from which draw works out its scale.
    double m_intrinsicWidth = 0, m_intrinsicHeight = 0;
    std::uint32_t m_width = 256, m_height = 256;
};

} // namespace

std::unique_ptr<Engine> makeEngine() {
    return std::make_unique<VipsEngine>();
}

} // namespace orvistan::decode
