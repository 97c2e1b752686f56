// How long one icon image takes to encode: a bitmap should take a few milliseconds at most, a
// PNG slot under 100 ms.
#include "repaint/encode.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QRadialGradient>

#include <random>

namespace {

using namespace orvistan::repaint;
using Bytes = std::vector<std::uint8_t>;

// Overwrites four bytes already in the buffer, lowest byte first, so 40 becomes 28 00 00 00 in
// hex. It never grows the buffer: at + 4 must not pass its end.
void put32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Builds an empty icon bitmap to be overwritten: a 40-byte header, the colour table, the colour
// rows and the 1-bit mask rows. At 48 pixels and 4 bits that is 40 + 64 + (24 + 8) * 48 = 1640
// bytes.
Bytes bitmapSlot(std::uint32_t side, std::uint32_t bits) {
    // Four bytes for each of the 2^bits colours: 64 bytes at 4 bits, 1024 at 8, and no table at
    // greater depths.
    const std::size_t table = bits <= 8 ? std::size_t{4} << bits : 0;
    // Rows are padded to whole 32-bit words. With 48 pixels at 4 bits, 192 bits make 24 bytes, and
    // the 48 mask bits round up to 8 bytes.
    const std::size_t colourRow = (side * bits + 31) / 32 * 4, maskRow = (side + 31) / 32 * 4;
    Bytes slot(40 + table + (colourRow + maskRow) * side, 0);
    put32(slot, 0, 40);
    put32(slot, 4, side);
    // An icon's header counts the colour rows and the mask rows together, hence twice the height.
    put32(slot, 8, 2 * side);
    slot[12] = 1;
    slot[14] = static_cast<std::uint8_t>(bits);
    return slot;
}

// Only the signature and the header fields are real, 29 bytes in all; zeros fill the rest up to
// length, which sets the room the new stream has. A length under 29 would cut the header short.
Bytes pngSlot(std::uint32_t side, std::size_t length) {
    Bytes slot{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores numbers highest byte first, the reverse of put32: 256 is written as 00 00 01 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        slot.push_back(static_cast<std::uint8_t>(side >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        slot.push_back(static_cast<std::uint8_t>(side >> shift));
    // Eight bits per channel, colour type 6 (RGB with alpha), then the standard compression and
    // filter methods and no interlacing.
    slot.insert(slot.end(), {8, 6, 0, 0, 0});
    slot.resize(length, 0);
    return slot;
}

// A smooth disc with antialiased edges on a transparent ground, overlapped by a flat rectangle, so
// the encoder meets gradients, partial alpha and plain areas at once.
QImage drawn(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient disc(QPointF(side * 0.4, side * 0.35), side * 0.5);
    disc.setColorAt(0, QColor(255, 240, 120));
    disc.setColorAt(0.6, QColor(230, 90, 30));
    disc.setColorAt(1, QColor(120, 20, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(side * 0.06, side * 0.06, side * 0.78, side * 0.78));
    p.setBrush(QColor(20, 60, 200));
    p.drawRect(QRectF(side * 0.5, side * 0.55, side * 0.45, side * 0.4));
    // Painting ends before the image is returned, so no active painter is still attached to it.
    p.end();
    return image;
}

// A photograph-like picture: a gradient with noise, which only fewer colours make small.
QImage noisy(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    // The fixed seed repeats the same noise on every run, which keeps timings and sizes
    // comparable.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> noise(-30, 30);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Each channel gets its own noise. Clamping keeps it within a byte: a base of 254 plus
            // 30 would be 284 and becomes 255.
            const auto c = [&](int base) { return std::clamp(base + noise(random), 0, 255); };
            image.setPixel(x, y, qRgba(c(x * 255 / side), c(y * 255 / side), c(128), 255));
        }
    return image;
}

Rgba rgbaOf(const QImage& picture) {
    // This format has straight alpha and the byte order R, G, B, A on any machine, whereas drawn()
    // returns premultiplied pixels.
    const QImage straight = picture.convertToFormat(QImage::Format_RGBA8888);
    Rgba out{static_cast<std::uint32_t>(straight.width()),
             static_cast<std::uint32_t>(straight.height()),
             {}};
    // Taking exactly width * 4 bytes from each row packs the pixels without gaps, whatever the
    // image's own stride.
    for (int y = 0; y < straight.height(); ++y)
        out.pixels.insert(out.pixels.end(), straight.constScanLine(y),
                          straight.constScanLine(y) + straight.width() * 4);
    return out;
}

// The picture is converted before the loop, so only encodeImage is timed. The result is declared
// outside the loop because the counters below report on the last one.
void run(benchmark::State& state, const Bytes& slot, std::uint32_t side, const QImage& drawing) {
    const Rgba picture = rgbaOf(drawing);
    Encoded out;
    for (auto _ : state) {
        out = encodeImage({side, side, slot}, picture);
        benchmark::DoNotOptimize(out.bytes.data());
    }
    state.counters["fits"] = out.fits ? 1 : 0;
    state.counters["colours"] = out.colours;
    state.counters["needed"] = static_cast<double>(out.needed);
}

void bitmap8bit32px(benchmark::State& state) {
    run(state, bitmapSlot(32, 8), 32, drawn(32));
}
void bitmap4bit48px(benchmark::State& state) {
    run(state, bitmapSlot(48, 4), 48, drawn(48));
}
void bitmap32bit256px(benchmark::State& state) {
    run(state, bitmapSlot(256, 32), 256, drawn(256));
}
// The lossless stream fits with room to pad, as in most programs' 256-pixel slots.
void png256pxLossless(benchmark::State& state) {
    run(state, pngSlot(256, 40000), 256, drawn(256));
}
// Too long lossless: the colours are reduced until it fits.
void png256pxFewerColours(benchmark::State& state) {
    run(state, pngSlot(256, 60000), 256, noisy(256));
}
// Nothing fits: the whole ladder runs before the encoder gives up.
void png256pxDoesNotFit(benchmark::State& state) {
    run(state, pngSlot(256, 5000), 256, noisy(256));
}

} // namespace

BENCHMARK(bitmap8bit32px)->Unit(benchmark::kMillisecond);
BENCHMARK(bitmap4bit48px)->Unit(benchmark::kMillisecond);
BENCHMARK(bitmap32bit256px)->Unit(benchmark::kMillisecond);
BENCHMARK(png256pxLossless)->Unit(benchmark::kMillisecond);
BENCHMARK(png256pxFewerColours)->Unit(benchmark::kMillisecond);
BENCHMARK(png256pxDoesNotFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
