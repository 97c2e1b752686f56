#include "repaint/palette.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <memory>

namespace orvistan::repaint {
namespace {

struct AttrFree {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageFree {
    void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultFree {
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};

liq_color toLiq(const Colour& colour) {
    return liq_color{colour[0], colour[1], colour[2], colour[3]};
}

// The picture's own colours as the palette, when there are no more than the palette holds: no
// quantiser can do better, and a 16x16 image's 256 pixels always fit 256 entries. Fixed colours
// come first, in their order; fully transparent pixels count as one colour.
std::optional<Paletted> exactPalette(std::span<const std::uint8_t> rgba,
                                     const std::vector<Colour>& fixed, std::size_t most) {
    const std::size_t pixels = rgba.size() / 4;
    std::vector<Colour> palette = fixed;
    if (palette.size() > most)
        return std::nullopt;
    Paletted out;
    out.indices.resize(pixels);
    // Icon pictures are small: a sorted list of the colours seen beats a hash for them.
    std::vector<std::pair<Colour, std::uint8_t>> seen;
    for (std::size_t i = 0; i < palette.size(); ++i)
        seen.emplace_back(palette[i], static_cast<std::uint8_t>(i));
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < pixels; ++i) {
        Colour colour{rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
        if (colour[3] == 0)
            colour = {0, 0, 0, 0};
        auto it =
            std::lower_bound(seen.begin(), seen.end(), colour,
                             [](const auto& entry, const Colour& c) { return entry.first < c; });
        if (it == seen.end() || it->first != colour) {
            if (palette.size() == most)
                return std::nullopt;
            it = seen.emplace(it, colour, static_cast<std::uint8_t>(palette.size()));
            palette.push_back(colour);
        }
        out.indices[i] = it->second;
    }
    out.palette = std::move(palette);
    return out;
}

// A palette libimagequant chooses for the picture, and the picture mapped to it.
std::optional<Paletted> chosenPalette(const PaletteRequest& request,
                                      std::vector<std::uint8_t>& input,
                                      std::vector<unsigned char>& importance,
                                      const std::vector<Colour>& fixed) {
    // The library spreads its work over OpenMP threads that spin while they wait; on a busy
    // machine that made a 256-pixel picture take a second instead of 60 ms. An icon's picture
    // is small enough for one thread, and callers may run several images side by side.
    omp_set_num_threads(1);
    const std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
    if (!attr || liq_set_max_colors(attr.get(), std::clamp(request.maxColours, 2, 256)) != LIQ_OK ||
        liq_set_speed(attr.get(), std::clamp(request.speed, 1, 10)) != LIQ_OK)
        return std::nullopt;
    const std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attr.get(), input.data(), request.width, request.height, 0));
    if (!image)
        return std::nullopt;
    if (!importance.empty() &&
        liq_image_set_importance_map(image.get(), importance.data(), importance.size(),
                                     LIQ_COPY_PIXELS) != LIQ_OK)
        return std::nullopt;
    for (const auto& colour : fixed)
        if (liq_image_add_fixed_color(image.get(), toLiq(colour)) != LIQ_OK)
            return std::nullopt;
    liq_result* raw = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw) != LIQ_OK || raw == nullptr)
        return std::nullopt;
    const std::unique_ptr<liq_result, ResultFree> result(raw);
    if (liq_set_dithering_level(result.get(), std::clamp(request.dithering, 0.0f, 1.0f)) != LIQ_OK)
        return std::nullopt;
    Paletted out;
    out.indices.resize(input.size() / 4);
    if (liq_write_remapped_image(result.get(), image.get(), out.indices.data(),
                                 out.indices.size()) != LIQ_OK)
        return std::nullopt;
    const liq_palette* palette = liq_get_palette(result.get());
    if (palette == nullptr || palette->count == 0)
        return std::nullopt;
    for (unsigned i = 0; i < palette->count; ++i) {
        const liq_color& c = palette->entries[i];
        out.palette.push_back({c.r, c.g, c.b, c.a});
    }
    return out;
}

} // namespace

std::optional<Paletted> quantise(const PaletteRequest& request) {
    const auto pixels =
        static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.height);
    if (request.width <= 0 || request.height <= 0 || request.rgba.size() != pixels * 4 ||
        (!request.ignored.empty() && request.ignored.size() != pixels))
        return std::nullopt;
    const bool anyIgnored =
        std::find(request.ignored.begin(), request.ignored.end(), true) != request.ignored.end();

    // Ignored pixels are given as opaque black, the colour they end up with, and no weight, so
    // that neither the palette nor the dithering of their neighbours pays for them.
    std::vector<std::uint8_t> input(request.rgba.begin(), request.rgba.end());
    std::vector<unsigned char> importance;
    if (anyIgnored) {
        importance.assign(pixels, 255);
        for (std::size_t i = 0; i < pixels; ++i) {
            if (!request.ignored[i])
                continue;
            input[i * 4] = input[i * 4 + 1] = input[i * 4 + 2] = 0;
            input[i * 4 + 3] = 255;
            importance[i] = 0;
        }
    }

    std::vector<Colour> fixed = request.fixed;
    const Colour black{0, 0, 0, 255};
    if (anyIgnored && std::find(fixed.begin(), fixed.end(), black) == fixed.end())
        fixed.push_back(black);
    const auto most = static_cast<std::size_t>(std::clamp(request.maxColours, 2, 256));
    std::optional<Paletted> exact = exactPalette(input, fixed, most);
    if (!exact)
        exact = chosenPalette(request, input, importance, fixed);
    if (!exact)
        return std::nullopt;
    Paletted out = std::move(*exact);

    if (anyIgnored) {
        // Black first: the desktop draws a masked pixel as its colour XOR the screen, so the
        // colour must be black, and index 0 is where icon makers keep it.
        const auto blackAt = static_cast<std::size_t>(
            std::find(out.palette.begin(), out.palette.end(), black) - out.palette.begin());
        if (blackAt == out.palette.size())
            return std::nullopt;
        std::swap(out.palette[0], out.palette[blackAt]);
        for (std::size_t i = 0; i < pixels; ++i) {
            auto& index = out.indices[i];
            if (request.ignored[i])
                index = 0;
            else if (index == blackAt)
                index = 0;
            else if (index == 0)
                index = static_cast<std::uint8_t>(blackAt);
        }
    }
    return out;
}

} // namespace orvistan::repaint
