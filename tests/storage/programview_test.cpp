#include "storage/programview.h"

#include "iconblocks.h"
#include "pe/iconkind.h"
#include "storage/inputfile.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvistan {
namespace {

using test::filler;
using test::writeFile;

// The view cut or extended to a length, with patches over it, reads exactly what a file written
// so would hold, whatever stretch is read.
TEST(ProgramViewRead, ReadsTheFileCutOrExtendedAndPatched) {
    test::TempDir dir;
    ByteString original(100);
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<std::uint8_t>(i + 1);
    writeFile(dir / "p.exe", original);
    const auto file = storage::InputFile::open(dir / "p.exe");
    const std::vector<storage::Patch> patches = {
        {10, {0xA0, 0xA1, 0xA2}}, {11, {0xB1}}, {58, {0xC0, 0xC1, 0xC2, 0xC3}}};
    for (const std::uint64_t length : {0u, 5u, 60u, 100u, 130u}) {
        storage::ProgramView view(file, length);
        ByteString expected = original;
        expected.resize(length, 0);
        for (const auto& patch : patches) {
            if (patch.offset + patch.bytes.size() > length)
                continue;
            view.apply(patch);
            std::copy(patch.bytes.begin(), patch.bytes.end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(patch.offset));
        }
        ASSERT_EQ(view.size(), length);
        for (std::uint64_t from = 0; from <= length; from += 7) {
            const auto read = view.read(from, 23);
            const auto end = std::min<std::uint64_t>(length, from + 23);
            EXPECT_EQ(read, ByteString(expected.begin() + static_cast<std::ptrdiff_t>(from),
                                       expected.begin() + static_cast<std::ptrdiff_t>(end)))
                << "length " << length << " from " << from;
        }
    }
}

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// A signature that only the patches make, lying across the border of two of the slices the view
// is searched in, is found both ways; one the patches destroy is not.
TEST(ProgramViewSearch, FindsWhatPatchesMakeAcrossSliceBorders) {
    test::TempDir dir;
    const std::size_t border = std::size_t{4} << 20;
    writeFile(dir / "big.exe", filler(2 * border + 100, 0x11));
    const auto file = storage::InputFile::open(dir / "big.exe");
    const ByteString signature = pe::icoHead32();
    for (const std::size_t at : {border - 10, 2 * border - 19, border + 100 - 20}) {
        storage::ProgramView view(file);
        view.apply({at, std::vector<std::uint8_t>(signature.begin(), signature.end())});
        EXPECT_EQ(view.findFirst(signature), at);
        EXPECT_EQ(view.findLast(signature), at);
        view.apply({at + 3, {0x11}});
        EXPECT_EQ(view.findFirst(signature), std::nullopt);
        EXPECT_EQ(view.findLast(signature), std::nullopt);
    }
}

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// Against a plain search of the bytes the view stands for: small files full of near-misses,
// patches that make, break, overlap and grow, in many random arrangements.
TEST(ProgramViewSearch, AgreesWithSearchingTheWrittenBytes) {
    test::TempDir dir;
    const ByteString needle = {0x28, 0, 0, 0x20, 0x28};
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    const auto noise = [&](std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& byte : bytes)
            byte = needle[next(5)];
        return bytes;
    };
    for (int round = 0; round < 300; ++round) {
        const auto original = noise(next(60));
        writeFile(dir / "p.exe", ByteString(original.begin(), original.end()));
        const auto file = storage::InputFile::open(dir / "p.exe");
        storage::ProgramView view(file);
        ByteString expected(original.begin(), original.end());
        for (std::uint32_t p = next(4); p > 0; --p) {
            storage::Patch patch{next(70), noise(1 + next(8))};
            if (expected.size() < patch.offset + patch.bytes.size())
                expected.resize(patch.offset + patch.bytes.size(), 0);
            std::copy(patch.bytes.begin(), patch.bytes.end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(patch.offset));
            view.apply(std::move(patch));
        }
        const auto first =
            std::search(expected.begin(), expected.end(), needle.begin(), needle.end());
        const auto last =
            std::find_end(expected.begin(), expected.end(), needle.begin(), needle.end());
        const auto at = [&](ByteString::const_iterator hit) -> std::optional<std::uint64_t> {
            if (hit == expected.end())
                return std::nullopt;
            return static_cast<std::uint64_t>(hit - expected.begin());
        };
        ASSERT_EQ(view.findFirst(needle), at(first)) << "round " << round;
        ASSERT_EQ(view.findLast(needle), at(last)) << "round " << round;
    }
}

} // namespace
} // namespace orvistan
