#include "storage/inputfile.h"
#include "storage/slicepass.h"

#include "iconblocks.h"
#include "storagetest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace orvistan {
namespace {

using storage::InputFile;
using storage::Slice;
using test::TempDir;
using test::writeFile;

struct PassCase {
    std::uint64_t total;
    std::size_t slice;
    std::size_t workers;
};
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.total << " bytes in slices of " << c.slice << " on " << c.workers;
}

class SliceOrder : public testing::TestWithParam<PassCase> {};

// Every slice once, in file order, the slices covering the whole range end to end, and never
// more results waiting than two a worker.
TEST_P(SliceOrder, ConsumesEverySliceOnceInFileOrder) {
    const auto [total, slice, workers] = GetParam();
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> consumed{0};
    std::atomic<std::uint64_t> mostAhead{0};
    std::uint64_t next = 0;
    storage::inSliceOrder<std::pair<std::uint64_t, std::size_t>>(
        total, slice, workers,
        [&](std::size_t worker, const Slice& at) {
            EXPECT_LT(worker, std::max<std::size_t>(workers, 1));
            const auto ahead = ++started - consumed.load();
            for (auto seen = mostAhead.load(); ahead > seen;)
                mostAhead.compare_exchange_weak(seen, ahead);
            return std::pair{at.offset, at.length};
        },
        [&](const Slice& at, std::pair<std::uint64_t, std::size_t>& result) {
            EXPECT_EQ(at.offset, next);
            EXPECT_EQ(result, (std::pair{at.offset, at.length}));
            EXPECT_GT(at.length, 0u);
            next += at.length;
            ++consumed;
        });
    EXPECT_EQ(next, total);
    EXPECT_LE(mostAhead.load(), 2 * std::max<std::size_t>(workers, 1) + 1);
}

INSTANTIATE_TEST_SUITE_P(Passes, SliceOrder,
                         testing::Values(PassCase{0, 4, 3}, PassCase{1, 4, 3}, PassCase{4, 4, 3},
                                         PassCase{5, 4, 3}, PassCase{1000, 7, 1},
                                         PassCase{1000, 7, 4}, PassCase{100000, 3, 8},
                                         PassCase{64, 1, 16}));

// A failure on a worker, or while a result is taken, ends the pass and rises once every thread
// has stopped.
TEST(SliceOrderFailure, AFailureOfWorkOrConsumeRises) {
    for (const std::size_t workers : {1u, 4u}) {
        EXPECT_THROW(storage::inSliceOrder<int>(
                         1000, 10, workers,
                         [](std::size_t, const Slice& at) {
                             if (at.offset == 500)
                                 throw std::runtime_error("work");
                             return 0;
                         },
                         [](const Slice&, int&) {}),
                     std::runtime_error)
            << workers;
        std::uint64_t seen = 0;
        EXPECT_THROW(storage::inSliceOrder<int>(
                         1000, 10, workers, [](std::size_t, const Slice&) { return 0; },
                         [&](const Slice& at, int&) {
                             if (at.offset == 300)
                                 throw std::runtime_error("consume");
                             seen = at.offset;
                         }),
                     std::runtime_error)
            << workers;
        EXPECT_EQ(seen, 290u) << "a slice was consumed after the failure";
    }
}

// Both signatures at many places (at the start, across slice borders, overlapping each other,
// at the very end, one byte short of the end), every match found once, in file order, however
// the file is sliced and split.
using test::Split;
using EveryMatch = test::SplitTest;

TEST_P(EveryMatch, FindsEachMatchOnceInFileOrder) {
    const ByteString large = pe::icoHead32();
    const ByteString small = pe::icoHead16();
    ByteString bytes(400, 0x28);
    std::vector<std::pair<std::uint64_t, std::size_t>> expected;
    const auto put = [&](std::size_t at, std::size_t needle) {
        const auto& sig = needle == 0 ? large : small;
        std::copy(sig.begin(), sig.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        expected.emplace_back(at, needle);
    };
    put(0, 0);
    put(20, 1);
    put(63, 0);
    put(127, 1);
    put(200, 0);
    put(350, 1);
    std::copy(large.begin(), large.end() - 1, bytes.end() - 19);
    bytes.resize(399);
    writeFile(m_dir / "a.exe", bytes);
    const auto file = InputFile::open(m_dir / "a.exe");
    const std::array<std::span<const std::uint8_t>, 2> needles{large, small};
    std::vector<std::pair<std::uint64_t, std::size_t>> found;
    file.forEachMatch(
        needles, [&](std::size_t needle, std::uint64_t at) { found.emplace_back(at, needle); });
    EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(Slices, EveryMatch,
                         testing::Values(Split{1, 1}, Split{19, 1}, Split{20, 1}, Split{21, 1},
                                         Split{64, 1}, Split{4096, 1}, Split{7, 2}, Split{20, 3},
                                         Split{64, 5}, Split{1, 9}),
                         test::splitName);

// Matches that overlap (a needle whose end starts it again) are all found.
TEST(EveryMatchEdges, OverlappingMatchesAreAllFound) {
    test::TuningReset reset;
    storage::tuning::setSearchSlice(3);
    TempDir dir;
    writeFile(dir / "a.exe", ByteString(10, 0x28));
    const auto file = InputFile::open(dir / "a.exe");
    const ByteString needle(3, 0x28);
    const std::array<std::span<const std::uint8_t>, 1> needles{needle};
    std::vector<std::uint64_t> found;
    file.forEachMatch(needles, [&](std::size_t, std::uint64_t at) { found.push_back(at); });
    EXPECT_EQ(found, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A file cut short after it was opened fails the pass with its own error, also on a helper
// thread.
TEST(EveryMatchEdges, FileCutAfterOpenRisesAsItsError) {
    test::TuningReset reset;
    TempDir dir;
    writeFile(dir / "a.exe", ByteString(5000, 0));
    const auto file = InputFile::open(dir / "a.exe");
    ASSERT_EQ(::truncate((dir / "a.exe").c_str(), 100), 0);
    const ByteString needle = pe::icoHead32();
    const std::array<std::span<const std::uint8_t>, 1> needles{needle};
    for (const std::size_t threads : {1u, 3u}) {
        storage::tuning::setSearchSlice(512);
        storage::tuning::setSearchThreads(threads);
        EXPECT_THROW(file.forEachMatch(needles, [](std::size_t, std::uint64_t) {}), FileError)
            << threads;
    }
}

} // namespace
} // namespace orvistan
