#include "analysis/verifyreport.h"
#include "iconblocks.h"
#include "integrity/integrity.h"
#include "pebuilder.h"
#include "storage/tuning.h"
#include "tempdir.h"
#include "transplant/writeprogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace orvistan::analysis {
namespace {

// An installer with a set CheckSum, written with a new 32x32 image and the CheckSum fixed (so its
// CRC and CheckSum change too), then changed past the installer's data and made longer. Past its
// data lies a second 32x32 block whose signature straddles a border of every slicing below
// (a multiple of 6,144 bytes), replaced in the result by a run of new bytes that crosses one too.
struct InstallerPair {
    InstallerPair() {
        test::PeBuilder builder;
        builder.checkSum(0x1234);
        builder.addIconGroup(1, {test::dibImage(32, 32, 4, test::testPattern(32, 32, 15))});
        test::NsisLayout layout;
        layout.data = ByteString(5000, 0x5A);
        layout.trailing = ByteString(20000, 0x33);
        auto installer = test::nsisInstaller(builder.build(), layout).bytes;
        const std::size_t border = (installer.size() - 20000 + 6144) / 6144 * 6144;
        straddling = border - 10;
        const auto block = test::block32(0x44);
        std::copy(block.begin(), block.end(),
                  installer.begin() + static_cast<std::ptrdiff_t>(straddling));
        test::writeFile(original, installer);
        test::writeFile(
            icon, test::icoFile({test::dibImage(32, 32, 4, test::testPattern(32, 32, 15, 9))}));
        transplant::ProgramWrite request;
        request.original = original.string();
        request.result = result.string();
        request.icon32 = icon.string();
        request.labels = {"C++", "C++"};
        request.fixChecksum = true;
        const auto written = transplant::writeProgram(request);
        EXPECT_TRUE(written.succeeded());
        auto bytes = test::readFile(result);
        for (std::size_t at = straddling + 20; at < straddling + 744; ++at)
            bytes[at] = 0x55;              // the straddling block's image replaced
        bytes[bytes.size() - 100] ^= 0xFF; // in the trailing bytes, outside the installer's data
        bytes.insert(bytes.end(), {1, 2, 3});
        test::writeFile(result, bytes);
        // The CheckSum of what the result now holds, so it stays a repair.
        const auto field = builder.layout().checkSumOffset;
        const auto sum = [&] {
            const auto file = storage::InputFile::open(result);
            return integrity::peChecksumAfter(file, field, file.size(), {});
        }();
        test::put32le(bytes, static_cast<std::size_t>(field), sum);
        test::writeFile(result, bytes);
    }

    test::TempDir dir;
    std::filesystem::path original = dir / "setup.exe";
    std::filesystem::path icon = dir / "new.ico";
    std::filesystem::path result = dir / "out.exe";
    std::size_t straddling = 0; // where the second block starts
};

// Everything a report says, as text, so two reports compare whole.
std::string summary(const VerifyReport& report) {
    std::ostringstream out;
    out << report.originalSize << ' ' << report.resultSize << " ranges " << report.rangeCount
        << " runs " << report.runCount << " bytes " << report.changedBytes << " other "
        << report.otherRanges << '/' << report.unlistedOtherRanges << '\n';
    for (const auto& changed : report.ranges)
        out << "  " << changed.range.offset << '+' << changed.range.length << ' '
            << static_cast<int>(changed.what) << ' ' << changed.bytes << ' ' << changed.runs << ' '
            << changed.kind << ' ' << changed.blockStart << '\n';
    for (const auto& block : report.blocks)
        out << "block " << block.kind << ' ' << block.offset << '\n';
    const auto& checksum = report.integrity.checksum;
    out << "checksum " << static_cast<int>(checksum.state) << ' ' << checksum.stored << ' '
        << checksum.computed << '\n';
    if (const auto& installer = report.integrity.installer)
        out << "installer " << installer->crcOffset << ' ' << installer->enabled << ' '
            << installer->originalPasses << ' ' << installer->resultPasses << '\n';
    out << "signed " << report.integrity.signature.present << '\n';
    return out.str();
}

struct Split {
    std::size_t slice;
    std::size_t threads;
};
void PrintTo(const Split& split, std::ostream* out) {
    *out << "slices of " << split.slice << " on " << split.threads << " threads";
}

class SlicedVerify : public testing::TestWithParam<Split> {
protected:
    ~SlicedVerify() override {
        storage::tuning::setSearchSlice(std::size_t{1} << 20);
        storage::tuning::setSearchThreads(0);
    }
};

// However the two files are cut into slices and shared out to threads, verify says the same:
// runs across slice borders are one, the block whose signature lies across a border is found, the
// CheckSum summed in pieces holds, the installer's header is found and its CRC judged.
TEST_P(SlicedVerify, SaysWhatOnePassInOneSliceSays) {
    const InstallerPair pair;
    const auto original = storage::InputFile::open(pair.original);
    const auto result = storage::InputFile::open(pair.result);
    const auto whole = verifyResult(original, result);
    ASSERT_EQ(whole.integrity.checksum.state, integrity::ChecksumFacts::State::Valid);
    ASSERT_TRUE(whole.integrity.installer && whole.integrity.installer->resultPasses);
    ASSERT_EQ(whole.blocks.size(), 2u);
    EXPECT_EQ(whole.blocks[1].offset, pair.straddling);
    std::size_t checksumFields = 0, crcs = 0, others = 0;
    for (const auto& changed : whole.ranges) {
        checksumFields += changed.what == ChangedRange::Kind::ChecksumField;
        crcs += changed.what == ChangedRange::Kind::InstallerCrc;
        others += changed.what == ChangedRange::Kind::Other;
    }
    EXPECT_EQ(checksumFields, 1u);
    EXPECT_EQ(crcs, 1u);
    EXPECT_EQ(others, 2u) << summary(whole); // the trailing byte and the added length

    storage::tuning::setSearchSlice(GetParam().slice);
    storage::tuning::setSearchThreads(GetParam().threads);
    EXPECT_EQ(summary(verifyResult(original, result)), summary(whole));
}

INSTANTIATE_TEST_SUITE_P(Splits, SlicedVerify,
                         testing::Values(Split{1024, 1}, Split{1024, 3}, Split{3072, 2},
                                         Split{4096, 8}, Split{1, 5}));

// Every other byte changed over 300 KiB: slices too dense to hold their runs are compared again
// by the taker, and the counts come out the same as from slices that hold theirs.
TEST(SlicedVerifyDense, EveryOtherByteChangedCountsTheSameWhateverTheSlicing) {
    test::TempDir dir;
    const auto original = test::PeBuilder().appendData(ByteString(400000, 0)).build();
    auto changed = original;
    for (std::size_t at = original.size() - 350000; at < original.size() - 50000; at += 2)
        changed[at] = 0x5A;
    test::writeFile(dir / "a.exe", original);
    test::writeFile(dir / "b.exe", changed);
    const auto a = storage::InputFile::open(dir / "a.exe");
    const auto b = storage::InputFile::open(dir / "b.exe");
    const auto whole = verifyResult(a, b);
    EXPECT_EQ(whole.runCount, 150000u);
    EXPECT_EQ(whole.otherRanges, 150000u);
    for (const Split split : {Split{65536, 1}, Split{65536, 4}, Split{1024, 4}, Split{3072, 7}}) {
        storage::tuning::setSearchSlice(split.slice);
        storage::tuning::setSearchThreads(split.threads);
        EXPECT_EQ(summary(verifyResult(a, b)), summary(whole))
            << split.slice << " on " << split.threads;
    }
    storage::tuning::setSearchSlice(std::size_t{1} << 20);
    storage::tuning::setSearchThreads(0);
}

} // namespace
} // namespace orvistan::analysis
