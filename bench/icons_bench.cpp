// Counting the icons of a 256 MiB program and decoding its first one must not depend on the
// program's size: only the headers, the resource directory and one image are read.
//   build/bench/orvistan_bench_icons
#include "pe/iconreader.h"
#include "pebuilder.h"

#ifdef ORVISTAN_BENCH_DECODE
#include "decode/icodecode.h"
#endif

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using namespace orvistan;

constexpr std::uintmax_t programSize = 256u << 20;

// A program whose resources sit near the start and whose remaining 256 MiB are padding (a sparse
// file, so the benchmark needs no disk space to speak of).
class LargeProgram {
public:
    LargeProgram() {
        std::random_device seed;
        m_dir =
            std::filesystem::temp_directory_path() / ("orvistan-bench-" + std::to_string(seed()));
        std::filesystem::create_directory(m_dir);
        m_path = m_dir / "large.exe";
        test::PeBuilder builder(true);
        for (std::uint32_t group = 1; group <= 8; ++group)
            builder.addIconGroup(
                static_cast<int>(group),
                {test::dibImage(16, 16, 4, test::testPattern(16, 16, 15, group)),
                 test::dibImage(32, 32, 4, test::testPattern(32, 32, 15, group)),
                 test::dibImage(32, 32, 32, test::testPattern(32, 32, 200, group)),
                 test::pngImage(256, 256, test::testPattern(256, 256, 60, group))});
        test::writeBytes(m_path, builder.build());
        std::filesystem::resize_file(m_path, programSize);
    }
    LargeProgram(const LargeProgram&) = delete;
    LargeProgram& operator=(const LargeProgram&) = delete;
    ~LargeProgram() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_path;
};

const LargeProgram& program() {
    static const LargeProgram instance;
    return instance;
}

void countIcons(benchmark::State& state) {
    const auto& path = program().path();
    for (auto _ : state) {
        const auto icons = pe::listIcons(path);
        if (!icons || icons->size() != 8)
            throw std::runtime_error("the benchmark program lost its icons");
        benchmark::DoNotOptimize(icons->size());
    }
}
BENCHMARK(countIcons)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void countAndDecodeFirstIcon(benchmark::State& state) {
    const auto& path = program().path();
    for (auto _ : state) {
        const auto icons = pe::listIcons(path);
        const auto ico = pe::iconAsIcoFile(path, 0);
        if (!icons || !ico)
            throw std::runtime_error("the benchmark program lost its icons");
#ifdef ORVISTAN_BENCH_DECODE
        const QImage image = decode::decodeIcoFile(*ico);
        if (image.width() != 32)
            throw std::runtime_error("the first icon did not decode");
        benchmark::DoNotOptimize(image.constBits());
#else
        benchmark::DoNotOptimize(ico->data());
#endif
    }
}
BENCHMARK(countAndDecodeFirstIcon)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
