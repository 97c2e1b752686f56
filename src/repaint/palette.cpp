#include "repaint/palette.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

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

} // namespace

// No quantiser can do better than the picture's own colours, and a 16x16 image's 256 pixels
// always fit 256 entries.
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

namespace {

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

namespace orvistan::repaint {
namespace {

// Distance between two palette entries, alpha counting as much as any two channels: an entry
// of another opacity is further off than one of another shade.
double distance(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    const double r = a[0] - b[0], g = a[1] - b[1], bl = a[2] - b[2], al = 2 * (a[3] - b[3]);
    return r * r + g * g + bl * bl + al * al;
}

// The entries of `top` gathered into `colours` clusters, each weighed by the pixels it holds:
// farthest-first seeds (the heaviest entry first), then a few rounds of moving each cluster to
// the weighted mean of its members. Returns the new palette and, per old entry, its new index.
std::pair<std::vector<Colour>, std::vector<std::uint8_t>>
clustered(const std::vector<Colour>& top, const std::vector<double>& weight, std::size_t colours) {
    const std::size_t n = top.size();
    std::vector<std::array<double, 4>> points(n);
    for (std::size_t i = 0; i < n; ++i)
        points[i] = {double(top[i][0]), double(top[i][1]), double(top[i][2]), double(top[i][3])};
    std::vector<std::array<double, 4>> centres;
    std::vector<double> nearest(n, std::numeric_limits<double>::max());
    std::size_t seed =
        static_cast<std::size_t>(std::max_element(weight.begin(), weight.end()) - weight.begin());
    while (centres.size() < colours) {
        centres.push_back(points[seed]);
        double far = -1;
        for (std::size_t i = 0; i < n; ++i) {
            nearest[i] = std::min(nearest[i], distance(points[i], centres.back()));
            // Weighed by the pixels, so that a lone stray entry does not take a seat first.
            const double score = nearest[i] * (weight[i] + 1);
            if (score > far) {
                far = score;
                seed = i;
            }
        }
    }
    std::vector<std::uint8_t> member(n, 0);
    for (int round = 0; round < 8; ++round) {
        for (std::size_t i = 0; i < n; ++i) {
            double best = std::numeric_limits<double>::max();
            for (std::size_t c = 0; c < centres.size(); ++c)
                if (const double d = distance(points[i], centres[c]); d < best) {
                    best = d;
                    member[i] = static_cast<std::uint8_t>(c);
                }
        }
        std::vector<std::array<double, 5>> sums(centres.size(), {0, 0, 0, 0, 0});
        for (std::size_t i = 0; i < n; ++i) {
            const double w = weight[i] + 1e-6;
            for (std::size_t k = 0; k < 4; ++k)
                sums[member[i]][k] += points[i][k] * w;
            sums[member[i]][4] += w;
        }
        for (std::size_t c = 0; c < centres.size(); ++c)
            if (sums[c][4] > 0)
                for (std::size_t k = 0; k < 4; ++k)
                    centres[c][k] = sums[c][k] / sums[c][4];
    }
    std::vector<Colour> palette;
    for (const auto& c : centres)
        palette.push_back({static_cast<std::uint8_t>(std::lround(c[0])),
                           static_cast<std::uint8_t>(std::lround(c[1])),
                           static_cast<std::uint8_t>(std::lround(c[2])),
                           static_cast<std::uint8_t>(std::lround(c[3]))});
    return {std::move(palette), std::move(member)};
}

} // namespace

struct PaletteLadder::State {
    PaletteRequest request;
    std::mutex lock;
    bool tried = false;
    std::optional<Paletted> top;
    std::vector<double> weight; // pixels per entry of top
};

PaletteLadder::PaletteLadder(const PaletteRequest& request) : m_state(std::make_unique<State>()) {
    m_state->request = request;
}

PaletteLadder::~PaletteLadder() = default;

std::optional<Paletted> PaletteLadder::at(int colours) {
    const std::lock_guard hold(m_state->lock);
    State& state = *m_state;
    if (!state.tried) {
        state.tried = true;
        state.top = quantise(state.request);
        if (state.top) {
            state.weight.assign(state.top->palette.size(), 0);
            for (const auto index : state.top->indices)
                state.weight[index] += 1;
        }
    }
    if (!state.top)
        return std::nullopt;
    const auto wanted = static_cast<std::size_t>(std::max(colours, 2));
    if (wanted >= state.top->palette.size())
        return state.top;
    auto [palette, member] = clustered(state.top->palette, state.weight, wanted);
    Paletted out;
    out.palette = std::move(palette);
    out.indices.reserve(state.top->indices.size());
    for (const auto index : state.top->indices)
        out.indices.push_back(member[index]);
    return out;
}

} // namespace orvistan::repaint
