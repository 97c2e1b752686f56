// What the drawing process costs per picture: started, given the picture, answering, ended.
// The bitmap reader in the command's own process is beside it for scale.
#include "decode/dib.h"
#include "decode/drawclient.h"
#include "pe/iconimage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace orvistan;

// A 2 x 2 PNG.
const std::vector<std::uint8_t> tinyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x00,
    0x00, 0x48, 0x78, 0x9f, 0x67, 0x00, 0x00, 0x00, 0x03, 0x50, 0x4c, 0x54, 0x45, 0x1e,
    0xc8, 0x1e, 0x48, 0xee, 0xd3, 0x85, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54,
    0x08, 0xd7, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x27, 0x34,
    0x27, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

const auto shapes = bytesOf(R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)svg"
                            R"svg(<circle cx="32" cy="32" r="28" fill="#3070c0"/></svg>)svg");
const auto lettered =
    bytesOf(R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">)svg"
            R"svg(<circle cx="32" cy="32" r="28" fill="#3070c0"/>)svg"
            R"svg(<text x="12" y="44" font-size="32">Ab</text></svg>)svg");

void BM_DrawProcessPng(benchmark::State& state) {
    for (auto _ : state) {
        auto opened = decode::DrawSession::open(tinyPng, 1u << 20);
        benchmark::DoNotOptimize(opened.frames);
    }
}
BENCHMARK(BM_DrawProcessPng)->Unit(benchmark::kMillisecond);

// A drawing opened and drawn at the five standard sizes, with or without text (text loads
// fonts before the sandbox closes).
void drawAtStandardSizes(benchmark::State& state, const std::vector<std::uint8_t>& drawing) {
    for (auto _ : state) {
        auto opened = decode::DrawSession::open(drawing, 1u << 20);
        if (!opened.session) {
            state.SkipWithError(opened.failure.c_str());
            return;
        }
        std::string failure;
        for (const std::uint32_t side : {16u, 24u, 32u, 48u, 256u})
            benchmark::DoNotOptimize(opened.session->render(side, side, 0, 0, side, side, failure));
    }
}

void BM_DrawProcessSvg(benchmark::State& state) {
    drawAtStandardSizes(state, shapes);
}
BENCHMARK(BM_DrawProcessSvg)->Unit(benchmark::kMillisecond);

void BM_DrawProcessSvgWithText(benchmark::State& state) {
    drawAtStandardSizes(state, lettered);
}
BENCHMARK(BM_DrawProcessSvgWithText)->Unit(benchmark::kMillisecond);

// A 256 x 256 32-bit icon image read by the bitmap reader in the command's own process.
void BM_BitmapInProcess(benchmark::State& state) {
    const std::uint32_t side = 256;
    std::vector<std::uint8_t> image(40 + side * side * 4 + side * side / 8, 0x80);
    const std::uint8_t header[16] = {40, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0, 32, 0};
    std::copy(std::begin(header), std::end(header), image.begin());
    std::fill(image.begin() + 16, image.begin() + 40, 0);
    const auto format =
        pe::probeImage(std::span(image).first(40), static_cast<std::uint32_t>(image.size()));
    if (!format) {
        state.SkipWithError("no icon image");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(decode::decodeIconDib(image, *format));
}
BENCHMARK(BM_BitmapInProcess)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
