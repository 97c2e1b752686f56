// Repainting a program's desktop group (ten images as today's programs carry them, a 256x256
// PNG among them) from a detailed 256x256 PNG picture, every group of a DLL of many icons, and one
// image of each kind alone; each run reads the program, plans, encodes and replaces the result.
// The figures that count are on two cores:
//   taskset -c 0,1 build/bench/orvistan_bench_repaint
//   taskset -c 0,1 build/bench/orvistan_bench_repaint PROGRAM [PICTURE], e.g. PROGRAM
//       /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe
// The CPU time counts every thread (the encoders compress side by side, and a large image's
// careful compression and first palette are begun on other threads while the rest is planned).
// The aim for a desktop group: at most 100 ms wall and 0.25 CPU seconds on two cores.
#include "pebuilder.h"
#include "repaint/repaint.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace orvistan;
using test::Bytes;
using test::IconImage;

// A picture with soft shading and edges, as an icon designer's would be.
QImage picture(int side, std::uint32_t seed) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(side * 0.4, side * 0.35, side * 0.6);
    gradient.setColorAt(0, QColor::fromHsv(static_cast<int>(seed * 37 % 360), 120, 255));
    gradient.setColorAt(1, QColor::fromHsv(static_cast<int>(seed * 37 % 360), 255, 140));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(side * 0.06, side * 0.06, side * 0.88, side * 0.88), side * 0.18,
                            side * 0.18);
    painter.setBrush(QColor(255, 220, 60));
    painter.drawEllipse(QRectF(side * 0.3, side * 0.3, side * 0.4, side * 0.4));
    // Fine detail, as application icons have: thin strokes and small shaded dots.
    std::mt19937 random(seed);
    const auto at = [&](double from, double span) {
        return side * from + std::uniform_real_distribution<double>(0, side * span)(random);
    };
    for (int i = 0; i < 24; ++i) {
        painter.setPen(
            QPen(QColor::fromHsv(static_cast<int>(random() % 360), 200, 230, 220), side / 128.0));
        painter.drawLine(QPointF(at(0.2, 0.6), at(0.2, 0.6)), QPointF(at(0.2, 0.6), at(0.2, 0.6)));
    }
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 16; ++i) {
        QRadialGradient dot(at(0.15, 0.7), at(0.15, 0.7), side / 20.0);
        dot.setColorAt(0, QColor::fromHsv(static_cast<int>(random() % 360), 80, 255));
        dot.setColorAt(1, QColor::fromHsv(static_cast<int>(random() % 360), 255, 120, 0));
        painter.setBrush(dot);
        painter.drawEllipse(dot.center(), side / 20.0, side / 20.0);
    }
    return image;
}

Bytes pngOf(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return Bytes(data.begin(), data.end());
}

test::Pixels pixelsOf(const QImage& image) {
    const QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    test::Pixels pixels;
    for (int y = 0; y < straight.height(); ++y)
        for (int x = 0; x < straight.width(); ++x)
            pixels.push_back(straight.pixel(x, y));
    return pixels;
}

// One image of a group as a resource compiler stores it: a PNG written by a common encoder, or a
// DIB at its depth (the picture brought down to 16 or 256 colours crudely, as old tools did).
IconImage image(std::uint32_t side, std::uint16_t depth, std::uint32_t seed) {
    const QImage drawn = picture(static_cast<int>(side), seed);
    if (depth == 0)
        return {side, side, 32, true, pngOf(drawn)};
    if (depth >= 24)
        return test::dibImage(side, side, depth, pixelsOf(drawn));
    const std::uint32_t colours = depth == 4 ? 15 : 200;
    return test::dibImage(side, side, depth, test::testPattern(side, side, colours, seed));
}

// The desktop group of a program of today: 256 PNG, 48/32/16 at 32, 8 and 4 bits.
std::vector<IconImage> desktopGroup(std::uint32_t seed) {
    return {image(256, 0, seed), image(48, 32, seed), image(32, 32, seed), image(48, 8, seed),
            image(48, 4, seed),  image(32, 8, seed),  image(32, 4, seed),  image(16, 32, seed),
            image(16, 8, seed),  image(16, 4, seed)};
}

std::filesystem::path realPicture;

class Folder {
public:
    Folder() {
        std::random_device seed;
        m_path =
            std::filesystem::temp_directory_path() / ("orvistan-bench-" + std::to_string(seed()));
        std::filesystem::create_directory(m_path);
        test::writeBytes(m_path / "picture.png", pngOf(picture(256, 99)));
        if (!realPicture.empty())
            std::filesystem::copy_file(realPicture, m_path / "picture.png",
                                       std::filesystem::copy_options::overwrite_existing);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

const Folder& folder() {
    static const Folder instance;
    return instance;
}

std::filesystem::path realProgram;

// loaded: the pictures read once before, as a click or command that plans twice has them;
// else every run reads them.
void run(benchmark::State& state, const std::filesystem::path& program, const std::string& group,
         const repaint::LoadedPictures* loaded = nullptr) {
    repaint::Request request;
    request.original = program;
    request.result = folder() / "result.exe";
    request.pictures = {folder() / "picture.png"};
    request.group = group;
    std::size_t images = 0;
    std::timespec start{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    for (auto _ : state) {
        const auto outcome =
            loaded ? repaint::repaint(request, *loaded, {}) : repaint::repaint(request);
        if (outcome.status != repaint::Status::Written) {
            state.SkipWithError("repaint wrote nothing");
            return;
        }
        images = outcome.replacedCount();
    }
    std::timespec end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double cpu = static_cast<double>(end.tv_sec - start.tv_sec) +
                       static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
    state.counters["process_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["images"] = static_cast<double>(images);
    state.counters["per_image"] = benchmark::Counter(static_cast<double>(images),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void desktopGroupOfAProgram(benchmark::State& state) {
    const auto program = folder() / "program.exe";
    if (!std::filesystem::exists(program)) {
        test::PeBuilder builder(true);
        builder.addIconGroup(1, desktopGroup(1));
        builder.appendData(Bytes(1 << 20, 0x33));
        test::writeBytes(program, builder.build());
    }
    run(state, program, "desktop");
}
BENCHMARK(desktopGroupOfAProgram)->Unit(benchmark::kMillisecond);

// As above with a 64x64 32-bit bitmap besides, but its 256x256 PNG holds a flat picture in a few
// hundred bytes, far too short for the new one: the group's run is shared out anew.
void desktopGroupWithAShortPng(benchmark::State& state) {
    const auto program = folder() / "short.exe";
    if (!std::filesystem::exists(program)) {
        QImage flat(256, 256, QImage::Format_ARGB32);
        flat.fill(QColor(30, 140, 90));
        auto group = desktopGroup(2);
        group[0] = {256, 256, 32, true, pngOf(flat)};
        group.insert(group.begin() + 1, image(64, 32, 2));
        test::PeBuilder builder(true);
        builder.addIconGroup(1, group);
        test::writeBytes(program, builder.build());
    }
    run(state, program, "desktop");
}
BENCHMARK(desktopGroupWithAShortPng)->Unit(benchmark::kMillisecond);

void desktopGroupOfARealProgram(benchmark::State& state) {
    if (realProgram.empty()) {
        state.SkipWithError("no program named on the command line");
        return;
    }
    run(state, realProgram, "desktop");
}
BENCHMARK(desktopGroupOfARealProgram)->Unit(benchmark::kMillisecond);

// The same with the picture read once: what reading it costs shows as the difference.
void desktopGroupOfARealProgramPictureRead(benchmark::State& state) {
    if (realProgram.empty()) {
        state.SkipWithError("no program named on the command line");
        return;
    }
    const auto loaded = repaint::loadPictures({folder() / "picture.png"});
    run(state, realProgram, "desktop", &loaded);
}
BENCHMARK(desktopGroupOfARealProgramPictureRead)->Unit(benchmark::kMillisecond);

// A DLL of icons: 60 groups of the five kinds such libraries hold.
void everyGroupOfADll(benchmark::State& state) {
    const auto program = folder() / "icons.dll";
    if (!std::filesystem::exists(program)) {
        test::PeBuilder builder(true);
        builder.dll();
        for (std::uint32_t group = 1; group <= 60; ++group)
            builder.addIconGroup(static_cast<int>(group),
                                 {image(16, 4, group), image(16, 32, group), image(32, 4, group),
                                  image(32, 32, group), image(48, 32, group)});
        test::writeBytes(program, builder.build());
    }
    run(state, program, "all");
}
BENCHMARK(everyGroupOfADll)->Unit(benchmark::kMillisecond);

// One image of each kind alone (0 stands for a PNG), so a slot's own cost shows.
void oneImage(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const auto depth = static_cast<std::uint16_t>(state.range(1));
    const auto program = folder() / ("one-" + std::to_string(side) + "-" + std::to_string(depth));
    if (!std::filesystem::exists(program)) {
        test::PeBuilder builder(true);
        builder.addIconGroup(1, {image(side, depth, 5)});
        test::writeBytes(program, builder.build());
    }
    run(state, program, "desktop");
}
BENCHMARK(oneImage)
    ->ArgNames({"side", "bits"})
    ->Args({16, 4})
    ->Args({32, 4})
    ->Args({48, 8})
    ->Args({32, 32})
    ->Args({256, 32})
    ->Args({256, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        realProgram = argv[1];
    if (argc > 2)
        realPicture = argv[2];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
