// Crafted programs of a few megabytes read in well under a second: groups that share one full
// directory, thousands of matches in thousands of images, and verify of a copy whose every other
// byte differs.
//   build/bench/orvistan_bench_hostile
#include "analysis/scanreport.h"
#include "analysis/verifyreport.h"
#include "pe/bytesource.h"
#include "pe/iconreader.h"
#include "pebuilder.h"
#include "tempdir.h"

#include <benchmark/benchmark.h>

namespace {

using namespace orvistan;

void scanSharedGroups(benchmark::State& state) {
    const test::OpenFile program(test::sharedGroupDirectoryProgram(32767, 65535));
    for (auto _ : state)
        benchmark::DoNotOptimize(analysis::scanProgram(program));
}
BENCHMARK(scanSharedGroups)->Unit(benchmark::kMillisecond);

void listSharedGroups(benchmark::State& state) {
    const auto program = test::sharedGroupDirectoryProgram(32767, 65535);
    for (auto _ : state) {
        pe::MemorySource source(program);
        benchmark::DoNotOptimize(pe::readIconListing(source));
    }
}
BENCHMARK(listSharedGroups)->Unit(benchmark::kMillisecond);

void scanManyHits(benchmark::State& state) {
    const test::OpenFile program(test::manyHitsProgram(20000, 2));
    for (auto _ : state)
        benchmark::DoNotOptimize(analysis::scanProgram(program));
}
BENCHMARK(scanManyHits)->Unit(benchmark::kMillisecond);

void verifyEveryOtherByte(benchmark::State& state) {
    const auto original = test::PeBuilder().appendData(ByteString(16u << 20, 0)).build();
    auto result = original;
    for (std::size_t i = original.size() - (16u << 20); i < result.size(); i += 2)
        result[i] ^= 0x5a;
    const test::OpenFile originalFile(original);
    const test::OpenFile resultFile(result);
    for (auto _ : state)
        benchmark::DoNotOptimize(analysis::verifyResult(originalFile, resultFile));
}
BENCHMARK(verifyEveryOtherByte)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
