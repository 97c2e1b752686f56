#include "integrity/integrity.h"

#include "pebuilder.h"
#include "storage/inputfile.h"
#include "storage/replace.h"
#include "storagehelpers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace orvistan::analysis {
namespace {

// The CheckSum of the bytes as a file holding them gives it.
std::uint32_t checksumOf(const ByteString& bytes, std::uint64_t field) {
    const test::OpenFile file(bytes);
    return integrity::peChecksumAfter(file, field, bytes.size(), {});
}

using storage::InputFile;
using storage::Patch;

// The readers are taken to work in slices of this size, so multiples of it serve as slice borders
// in the cases below. With another slice size those cases would no longer test a border.
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

// The file as it will be: cut or extended with zeros to length, the patches laid on in order.
ByteString applied(ByteString file, std::uint64_t length, const std::vector<Patch>& patches) {
    // The resize comes first because a patch may lie beyond the old end, and std::copy needs the
    // bytes to exist. A patch must end at or before length. Where patches overlap, the later one
    // wins.
    file.resize(length, 0);
    for (const Patch& patch : patches)
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    return file;
}

std::uint32_t u32At(const ByteString& bytes, std::uint64_t at) {
    // The top byte is widened to unsigned before the shift; as a promoted int, a value of 0x80 or
    // more would reach the sign bit.
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The CRC the installer computes, worked out from the whole file in memory.
std::uint32_t installerCrc(const ByteString& bytes, std::uint64_t crcOffset) {
    // The CRC leaves out the first 512 bytes and stops before its own field. An offset below 512
    // would wrap the length round to a huge one.
    return test::crc32(bytes.data() + 512, crcOffset - 512);
}

// Seeds change the picture but not the size: 40 bytes of header, 16 palette entries of 4, 32 pixel
// rows of 16 and 32 mask rows of 4 make 40 + 64 + 512 + 128 = 744. One image can therefore replace
// another in place.
test::IconImage icon32(std::uint32_t seed) {
    return test::dibImage(32, 32, 4, test::testPattern(32, 32, 16, seed));
}

// A 64-bit program with one 16-colour 32x32 icon, as an installer's stub is.
test::PeBuilder stub(std::uint32_t checkSum = 0) {
    // Tests read offsets from a fresh stub() even when the program under test has a CheckSum or
    // appended data. That holds as long as neither moves the headers or sections.
    test::PeBuilder builder(true);
    builder.addIconGroup(1, {icon32(1)});
    builder.checkSum(checkSum);
    return builder;
}

// An installer whose data (2.5 MiB) spans three slices of the readers.
test::NsisInstaller installer(std::uint32_t checkSum = 0, std::size_t slotsBefore = 0,
                              std::uint32_t flags = 0) {
    test::NsisLayout layout;
    layout.data = test::patterned(5 * mib / 2, 3);
    layout.flags = flags;
    layout.slotsBefore = slotsBefore;
    layout.trailing = test::patterned(1000, 4);
    return test::nsisInstaller(stub(checkSum).build(), layout);
}

class Integrity : public testing::Test {
protected:
    InputFile open(const std::string& name, const ByteString& bytes) {
        const auto path = m_dir / name;
        test::writeBytes(path, bytes);
        return InputFile::open(path);
    }
    // Writes original with patches through the real replace and reads the result back.
    ByteString written(const InputFile& original, std::uint64_t length,
                       const std::vector<Patch>& patches) {
        // The target has a name of its own because original is still being read while the result
        // is written.
        const auto target = m_dir / "result.exe";
        (void)storage::replaceFile({&original, target, length, patches});
        const ByteString bytes = test::readFile(target);
        return ByteString(bytes.begin(), bytes.end());
    }

    test::TempDir m_dir;
};

TEST_F(Integrity, FindsTheFirstHeaderOfAnInstallerAndChecksItsCrc) {
    const auto made = installer();
    const auto check = integrity::findNsisCheck(open("setup.exe", made.bytes));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->headerOffset, made.headerOffset);
    EXPECT_EQ(check->headerOffset, stub().layout().endOfSections);
    EXPECT_EQ(check->crcOffset, made.crcOffset);
    EXPECT_EQ(check->dataEnd, made.dataEnd);
    EXPECT_EQ(check->coveredFrom, 512u);
    EXPECT_TRUE(check->enabled);
    EXPECT_TRUE(check->valid);
    EXPECT_EQ(check->storedCrc, u32At(made.bytes, made.crcOffset));
}

TEST_F(Integrity, ProgramsThatAreNotInstallersHaveNoCheck) {
    EXPECT_FALSE(integrity::findNsisCheck(open("plain.exe", stub().build())));
    EXPECT_FALSE(integrity::findNsisCheck(open("empty.exe", {})));

    // The installer looks only at 512-byte boundaries: a header two bytes off is not one.
    ByteString shifted = installer().bytes;
    shifted.insert(shifted.begin() + static_cast<std::ptrdiff_t>(stub().layout().endOfSections), 2,
                   0);
    EXPECT_FALSE(integrity::findNsisCheck(open("shifted.exe", shifted)));

    // Flags the installer does not know make the header no header.
    const auto unknown = installer(0, 0, 0x10);
    EXPECT_FALSE(integrity::findNsisCheck(open("unknown.exe", unknown.bytes)));

    // A header cut short by the end of the file.
    ByteString cut = installer().bytes;
    cut.resize(stub().layout().endOfSections + 20);
    EXPECT_FALSE(integrity::findNsisCheck(open("cut.exe", cut)));
}

struct FlagCase {
    const char* name;
    std::uint32_t flags;
    bool enabled;
};
void PrintTo(const FlagCase& c, std::ostream* out) {
    *out << c.name;
}

// A program with nothing after its sections keeps no installer data, so it is not searched to its
// end; the same header once data follows the image is found.
TEST_F(Integrity, AProgramWithNothingAppendedIsNoInstaller) {
    const auto made = installer();
    const ByteString program = stub().build();
    ByteString headerInSections = program;
    std::copy(made.bytes.begin() + static_cast<std::ptrdiff_t>(made.headerOffset),
              made.bytes.begin() + static_cast<std::ptrdiff_t>(made.headerOffset) + 28,
              headerInSections.begin() + 1024);
    EXPECT_FALSE(integrity::findNsisCheck(open("plain.exe", headerInSections)));
    EXPECT_TRUE(integrity::findNsisCheck(open("setup.exe", made.bytes)));
}

// Joins the file helpers of Integrity with a parameter. It is a separate class because googletest
// does not let one test suite mix fixture classes.
class IntegrityFlags : public Integrity, public testing::WithParamInterface<FlagCase> {};

TEST_P(IntegrityFlags, TheFlagsSayWhetherTheCheckRunsAndAnOffCheckGetsNoCrc) {
    const auto made = installer(0, 0, GetParam().flags);
    const InputFile file = open("setup.exe", made.bytes);
    const auto check = integrity::findNsisCheck(file);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->flags, GetParam().flags);
    EXPECT_EQ(check->enabled, GetParam().enabled);
    EXPECT_EQ(check->valid, GetParam().enabled);

    const ByteString picture = icon32(9).bytes;
    std::vector<Patch> patches{{stub().layout().resourceOffset + 200, picture}};
    const auto outcome = integrity::completeIntegrity(file, file.size(), patches, {});
    EXPECT_TRUE(outcome.nsisInstaller);
    EXPECT_EQ(outcome.nsisCrcRecomputed, GetParam().enabled);
    EXPECT_FALSE(outcome.nsisCheckWasInvalid);
    EXPECT_EQ(patches.size(), GetParam().enabled ? 2u : 1u);
}

// Bit 4 switches the check off and bit 8 overrides that: 4 | 8 = 12 is enabled, while 4 alone and
// 2 | 4 = 6 are not. Bits 1 and 2 make no difference to the check.
INSTANTIATE_TEST_SUITE_P(Flags, IntegrityFlags,
                         testing::Values(FlagCase{"none", 0, true},
                                         FlagCase{"uninstaller", 1, true},
                                         FlagCase{"silent", 2, true}, FlagCase{"no_crc", 4, false},
                                         FlagCase{"no_crc_but_forced", 4 | 8, true},
                                         FlagCase{"forced", 8, true},
                                         FlagCase{"silent_no_crc", 2 | 4, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Patches that touch the bytes the CRC covers, each over a real file read in slices.
struct PatchCase {
    const char* name;
    std::size_t slotsBefore; // header moved this many 512-byte slots further on
    std::function<std::vector<Patch>(const test::NsisInstaller&)> patches;
};
void PrintTo(const PatchCase& c, std::ostream* out) {
    *out << c.name;
}

class IntegrityPatches : public Integrity, public testing::WithParamInterface<PatchCase> {};

TEST_P(IntegrityPatches, TheRecomputedCrcIsTheOneTheInstallerComputes) {
    const auto made = installer(0, GetParam().slotsBefore);
    const InputFile file = open("setup.exe", made.bytes);
    const std::vector<Patch> asked = GetParam().patches(made);
    std::vector<Patch> patches = asked;

    const auto outcome = integrity::completeIntegrity(file, file.size(), patches, {});
    EXPECT_TRUE(outcome.nsisInstaller);
    EXPECT_TRUE(outcome.nsisCrcRecomputed);
    EXPECT_FALSE(outcome.nsisCheckWasInvalid);
    EXPECT_FALSE(outcome.peChecksum);
    ASSERT_EQ(patches.size(), asked.size() + 1);
    EXPECT_EQ(patches.back().offset, made.crcOffset);

    const ByteString expected = applied(made.bytes, made.bytes.size(), patches);
    EXPECT_EQ(u32At(expected, made.crcOffset), installerCrc(expected, made.crcOffset));
    // Only the CRC's own 4 bytes differ from what was asked for.
    ByteString withoutCrc = applied(made.bytes, made.bytes.size(), asked);
    std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(made.crcOffset), 4,
                withoutCrc.begin() + static_cast<std::ptrdiff_t>(made.crcOffset));
    EXPECT_EQ(withoutCrc, expected);

    const ByteString result = written(file, file.size(), patches);
    EXPECT_EQ(result, expected);
    const auto again = integrity::findNsisCheck(open("again.exe", result));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->valid);
}

Patch filled(std::uint64_t offset, std::size_t length, std::uint8_t value) {
    return {offset, ByteString(length, value)};
}

INSTANTIATE_TEST_SUITE_P(
    Patches, IntegrityPatches,
    testing::Values(
        PatchCase{
            "icon_image", 0,
            [](const test::NsisInstaller&) {
                return std::vector<Patch>{{stub().layout().resourceOffset + 200, icon32(9).bytes}};
            }},
        PatchCase{
            "first_covered_byte", 0,
            [](const test::NsisInstaller&) { return std::vector<Patch>{filled(512, 1, 0xa5)}; }},
        PatchCase{"across_the_first_slice_border", 0,
                  [](const test::NsisInstaller&) {
                      // Seven bytes from mib - 3 put three in the first slice and four in the
                      // second, so the patch has to be split.
                      return std::vector<Patch>{filled(mib - 3, 7, 0x11)};
                  }},
        PatchCase{
            "ending_at_and_starting_at_a_slice_border", 0,
            [](const test::NsisInstaller&) {
                // The first patch ends on the last byte of a slice and the second starts on the
                // first byte of the next. Neither crosses the border, and both must be counted
                // once.
                return std::vector<Patch>{filled(2 * mib - 5, 5, 0x22), filled(2 * mib, 3, 0x33)};
            }},
        PatchCase{"last_covered_byte", 0,
                  [](const test::NsisInstaller& made) {
                      return std::vector<Patch>{filled(made.crcOffset - 1, 1, 0x44)};
                  }},
        PatchCase{"over_the_crc_field_itself", 0,
                  [](const test::NsisInstaller& made) {
                      // Of nine bytes from crcOffset - 2, two are covered, four are the CRC field
                      // and three lie behind it. The CRC must reflect just the first two, and its
                      // new value must win over the 0x55 bytes in its field.
                      return std::vector<Patch>{filled(made.crcOffset - 2, 9, 0x55)};
                  }},
        PatchCase{"only_the_crc_field", 0,
                  [](const test::NsisInstaller& made) {
                      // No covered byte changes, but the request would zero the stored CRC, so a
                      // CRC patch is still needed. It puts the original value back.
                      return std::vector<Patch>{filled(made.crcOffset, 4, 0)};
                  }},
        PatchCase{
            "overlapping_patches_the_later_wins", 0,
            [](const test::NsisInstaller&) {
                // The second patch covers mib - 10 to mib + 9, inside the first. Those twenty
                // bytes must be summed as 0x77 on both sides of the border.
                return std::vector<Patch>{filled(mib - 100, 200, 0x66), filled(mib - 10, 20, 0x77)};
            }},
        PatchCase{"header_in_the_second_slice", 2100,
                  [](const test::NsisInstaller& made) {
                      // 2100 slots of 512 bytes are 1,075,200 bytes, more than one MiB
                      // (1,048,576), so the header cannot lie in the first slice. The second patch
                      // starts 40 bytes after headerOffset, past the 28-byte header, which
                      // therefore can still be found afterwards.
                      return std::vector<Patch>{
                          {stub().layout().resourceOffset + 200, icon32(9).bytes},
                          filled(made.headerOffset + 40, 3, 0x88)};
                  }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Integrity, PatchesOutsideTheCoveredBytesLeaveTheCrcAlone) {
    const auto made = installer();
    const InputFile file = open("setup.exe", made.bytes);
    // The DOS header (before 512) and the bytes after the data are not checked.
    for (const Patch& patch :
         {filled(0x40, 4, 0x99), filled(511, 1, 0x99), filled(made.dataEnd, 10, 0x99)}) {
        std::vector<Patch> patches{patch};
        const auto outcome = integrity::completeIntegrity(file, file.size(), patches, {});
        EXPECT_TRUE(outcome.nsisInstaller);
        EXPECT_FALSE(outcome.nsisCrcRecomputed) << patch.offset;
        EXPECT_EQ(patches.size(), 1u);
        const auto again =
            integrity::findNsisCheck(open("again.exe", applied(made.bytes, file.size(), patches)));
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->valid) << patch.offset;
    }
}

TEST_F(Integrity, AnInvalidOriginalCheckIsLeftAsItWas) {
    test::NsisInstaller damaged = installer();
    damaged.bytes[damaged.headerOffset + 1000] ^= 0x01;
    test::NsisLayout pastTheEnd;
    pastTheEnd.data = test::patterned(4000, 5);
    pastTheEnd.lengthExcess = 1;
    const auto lying = test::nsisInstaller(stub().build(), pastTheEnd);

    for (const test::NsisInstaller* made :
         std::array<const test::NsisInstaller*, 2>{&damaged, &lying}) {
        const InputFile file = open("setup.exe", made->bytes);
        const auto check = integrity::findNsisCheck(file);
        ASSERT_TRUE(check);
        EXPECT_FALSE(check->valid);
        std::vector<Patch> patches{{stub().layout().resourceOffset + 200, icon32(9).bytes}};
        const auto outcome = integrity::completeIntegrity(file, file.size(), patches, {});
        EXPECT_TRUE(outcome.nsisInstaller);
        EXPECT_TRUE(outcome.nsisCheckWasInvalid);
        EXPECT_FALSE(outcome.nsisCrcRecomputed);
        EXPECT_EQ(patches.size(), 1u);
    }
}

TEST_F(Integrity, AResultCutInsideTheInstallersDataIsSaidSo) {
    const auto made = installer();
    const InputFile file = open("setup.exe", made.bytes);
    std::vector<Patch> patches{{stub().layout().resourceOffset + 200, icon32(9).bytes}};
    const auto outcome = integrity::completeIntegrity(file, made.dataEnd - 1, patches, {});
    EXPECT_TRUE(outcome.nsisDataCut);
    EXPECT_FALSE(outcome.nsisCrcRecomputed);
    EXPECT_EQ(patches.size(), 1u);
}

// The CheckSum over slices against the one worked out in memory over the same bytes.
struct ChecksumCase {
    const char* name;
    std::int64_t lengthChange; // against the file's own length
    std::uint64_t field;       // where the CheckSum field is taken to be; 0: the real one
    // An empty function means no patches. The test looks for that first, since calling an empty
    // std::function throws.
    std::function<std::vector<Patch>(std::uint64_t size)> patches; // given the file's length
};
void PrintTo(const ChecksumCase& c, std::ostream* out) {
    *out << c.name;
}

class IntegrityChecksum : public Integrity, public testing::WithParamInterface<ChecksumCase> {};

TEST_P(IntegrityChecksum, EqualsTheInMemoryChecksumOfThePatchedBytes) {
    test::PeBuilder builder = stub(0x12345678);
    builder.appendData(test::patterned(5 * mib / 2 + 1, 6));
    const ByteString program = builder.build();
    ASSERT_EQ(program.size() % 2, 1u); // the last word is half a word
    const InputFile file = open("program.exe", program);
    const std::uint64_t field =
        GetParam().field != 0 ? GetParam().field : stub().layout().checkSumOffset;
    const auto length = static_cast<std::uint64_t>(static_cast<std::int64_t>(program.size()) +
                                                   GetParam().lengthChange);
    const std::vector<Patch> patches =
        GetParam().patches ? GetParam().patches(program.size()) : std::vector<Patch>{};

    const ByteString expected = applied(program, length, patches);
    EXPECT_EQ(integrity::peChecksumAfter(file, field, length, patches),
              checksumOf(expected, static_cast<std::size_t>(field)));
}

// patch_over_the_field counts from the PE header at 0x80: 24 bytes of signature and file header,
// then 64 to the CheckSum field, which puts the field at 216. Twelve bytes from 212 cover four
// before it, the field itself and four after it. The patch in longer_reads_zeros_past_the_end
// starts 2 MiB beyond the old end, so there are zeros on both sides of it. A field at 0x101 is not
// aligned to a 16-bit word and one at 6 MiB is outside the file, so nothing is left out of the
// sum.
INSTANTIATE_TEST_SUITE_P(
    Checksum, IntegrityChecksum,
    testing::Values(
        ChecksumCase{"unchanged", 0, 0, {}},
        ChecksumCase{"patches_at_slice_borders", 0, 0,
                     [](std::uint64_t) {
                         // The sum works on 16-bit words. The patch at mib - 1 changes the high
                         // half of the last word in one slice and the low half of the first word
                         // in the next. The four 0xff bytes form two words of 0xffff, which force
                         // carries.
                         return std::vector<Patch>{filled(mib - 1, 2, 0xfe),
                                                   filled(2 * mib - 4, 4, 0xff),
                                                   filled(2 * mib, 1, 7)};
                     }},
        ChecksumCase{
            "patch_over_the_field", 0, 0,
            [](std::uint64_t) { return std::vector<Patch>{filled(0x80 + 24 + 60, 12, 0xab)}; }},
        ChecksumCase{
            "longer_reads_zeros_past_the_end", std::int64_t{3} * mib + 3, 0,
            [](std::uint64_t size) { return std::vector<Patch>{filled(size + 2 * mib, 2, 0xcd)}; }},
        ChecksumCase{"longer_by_one_byte", 1, 0, {}},
        ChecksumCase{"shorter_and_even", -1, 0,
                     [](std::uint64_t) { return std::vector<Patch>{filled(mib, 8, 0x01)}; }},
        ChecksumCase{
            "patch_across_the_old_end", 100, 0,
            [](std::uint64_t size) { return std::vector<Patch>{filled(size - 3, 50, 0x31)}; }},
        ChecksumCase{"odd_field_is_summed_as_data", 0, 0x101, {}},
        ChecksumCase{"field_across_a_slice_border", 0, mib - 2,
                     [](std::uint64_t) { return std::vector<Patch>{filled(mib - 2, 4, 0x90)}; }},
        ChecksumCase{"field_past_the_end_is_summed_as_data", 0, 6 * mib, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Integrity, TheCheckSumIsComputedLastOverTheNewCrc) {
    const auto made = installer(0x00abcdef);
    const InputFile file = open("setup.exe", made.bytes);
    const std::uint64_t field = stub().layout().checkSumOffset;
    std::vector<Patch> patches{{stub().layout().resourceOffset + 200, icon32(9).bytes}};

    const auto outcome =
        integrity::completeIntegrity(file, file.size(), patches, {.fixPeChecksum = true});
    EXPECT_TRUE(outcome.nsisCrcRecomputed);
    ASSERT_TRUE(outcome.peChecksum);
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[1].offset, made.crcOffset);
    EXPECT_EQ(patches[2].offset, field);

    const ByteString result = written(file, file.size(), patches);
    EXPECT_EQ(u32At(result, field), *outcome.peChecksum);
    EXPECT_EQ(checksumOf(result, field), *outcome.peChecksum);
    EXPECT_EQ(u32At(result, made.crcOffset), installerCrc(result, made.crcOffset));
}

TEST_F(Integrity, ACheckSumThatIsNotSetStaysZero) {
    const auto made = installer(0);
    const InputFile file = open("setup.exe", made.bytes);
    std::vector<Patch> patches{{stub().layout().resourceOffset + 200, icon32(9).bytes}};
    const auto outcome =
        integrity::completeIntegrity(file, file.size(), patches, {.fixPeChecksum = true});
    EXPECT_TRUE(outcome.peChecksumZero);
    EXPECT_FALSE(outcome.peChecksum);
    EXPECT_EQ(patches.size(), 2u);

    // Not asked: a set CheckSum is left alone too.
    const auto set = installer(0x77);
    const InputFile setFile = open("set.exe", set.bytes);
    std::vector<Patch> morePatches{{stub().layout().resourceOffset + 200, icon32(9).bytes}};
    const auto notAsked = integrity::completeIntegrity(setFile, setFile.size(), morePatches, {});
    EXPECT_FALSE(notAsked.peChecksumZero);
    EXPECT_FALSE(notAsked.peChecksum);
    EXPECT_EQ(morePatches.size(), 2u);
}

TEST_F(Integrity, AProgramWithACheckSumAndNoInstallerGetsOnlyTheCheckSum) {
    test::PeBuilder builder = stub(0x4242);
    builder.appendData(test::patterned(3000, 8));
    const ByteString program = builder.build();
    const InputFile file = open("program.exe", program);
    std::vector<Patch> patches{{stub().layout().resourceOffset + 200, icon32(9).bytes}};
    const auto outcome =
        integrity::completeIntegrity(file, program.size() + 10, patches, {.fixPeChecksum = true});
    EXPECT_FALSE(outcome.nsisInstaller);
    ASSERT_TRUE(outcome.peChecksum);
    ASSERT_EQ(patches.size(), 2u);
    const ByteString result = applied(program, program.size() + 10, patches);
    EXPECT_EQ(checksumOf(result, stub().layout().checkSumOffset), *outcome.peChecksum);
}

TEST_F(Integrity, ASecurityDirectoryWithBytesIsASignature) {
    const ByteString plain = stub().build();
    // The certificate table is data directory 4, two entries after the resource directory's.
    const std::uint64_t entry = stub().layout().dataDirectoryOffset + 2 * 8;
    ByteString signedProgram = plain;
    test::put32le(signedProgram, entry, static_cast<std::uint32_t>(plain.size()));
    test::put32le(signedProgram, entry + 4, 0x100);
    signedProgram.resize(plain.size() + 0x100, 0x30);
    ByteString emptyEntry = plain;
    test::put32le(emptyEntry, entry, static_cast<std::uint32_t>(plain.size()));

    const auto signedOf = [this](const char* name, const ByteString& bytes) {
        const InputFile file = open(name, bytes);
        std::vector<Patch> patches{{stub().layout().resourceOffset + 200, icon32(9).bytes}};
        return integrity::completeIntegrity(file, file.size(), patches, {}).signed_;
    };
    EXPECT_FALSE(signedOf("plain.exe", plain));
    EXPECT_FALSE(signedOf("empty.exe", emptyEntry));
    EXPECT_FALSE(signedOf("text.txt", ByteString(600, 'x')));
    EXPECT_TRUE(signedOf("signed.exe", signedProgram));
}

// A real installer from makensis, run under wine64 before and after its icon changes.
class RealInstaller : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(ORVISTAN_MAKENSIS).empty())
            GTEST_SKIP() << "makensis (Debian package nsis) is not installed";
        if (std::string(ORVISTAN_WINE64).empty() || std::string(ORVISTAN_WINESERVER).empty())
            GTEST_SKIP() << "wine64 (Debian package wine64) is not installed";
        std::filesystem::create_directory(prefix());
    }
    // googletest calls TearDown after a skip too, and then there is no prefix. The wineserver is
    // stopped here, before m_dir is destroyed, because it could still be using files in the
    // prefix.
    void TearDown() override {
        if (std::filesystem::exists(prefix()))
            (void)shell("WINEPREFIX='" + prefix().string() + "' timeout 60 '" +
                        std::string(ORVISTAN_WINESERVER) + "' -k");
    }

    std::filesystem::path prefix() const { return m_dir / "wineprefix"; }

    static int shell(const std::string& command) {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        // A shell killed by a signal has no exit code; -1 keeps that from being mistaken for
        // success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs the installer silently, unpacking into C:\<folder>; its exit code (124: timed out).
    int install(const std::filesystem::path& exe, const std::string& folder) const {
        // After 300 seconds timeout sends TERM, and 10 seconds later KILL. Disabling mscoree and
        // mshtml keeps wine from stopping to offer Mono or Gecko. NSIS requires /D to be the last
        // argument, so nothing may be added after it.
        return shell("WINEPREFIX='" + prefix().string() +
                     "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' timeout -k 10 300 '" +
                     std::string(ORVISTAN_WINE64) + "' '" + exe.string() + "' /S '/D=C:\\" +
                     folder + "'");
    }
    std::filesystem::path unpacked(const std::string& folder) const {
        return prefix() / "drive_c" / folder / "payload.bin";
    }

    test::TempDir m_dir;
};

TEST_F(RealInstaller, UnpacksItsPayloadBeforeAndAfterItsIconChanges) {
    const ByteString oldIcon = icon32(1).bytes;
    const ByteString newIcon = icon32(9).bytes;
    ASSERT_EQ(oldIcon.size(), 744u);
    ASSERT_EQ(newIcon.size(), oldIcon.size());
    test::writeBytes(m_dir / "icon.ico", test::icoFile({icon32(1)}));
    // Larger than a read slice, so the CRC is carried across slices of a real installer too.
    const ByteString payload = test::patterned(3 * mib, 11);
    test::writeBytes(m_dir / "payload.bin", payload);
    {
        std::ofstream script(m_dir / "installer.nsi");
        script << "Unicode true\nTarget amd64-unicode\nName \"Integrity\"\n"
                  "OutFile \"installer.exe\"\nIcon \"icon.ico\"\nRequestExecutionLevel user\n"
                  "InstallDir \"C:\\unused\"\nSection\n  SetOutPath $INSTDIR\n"
                  "  File payload.bin\nSectionEnd\n";
    }
    ASSERT_EQ(shell("cd '" + m_dir.path().string() + "' && timeout 120 '" +
                    std::string(ORVISTAN_MAKENSIS) + "' -V1 installer.nsi"),
              0);

    const InputFile original = InputFile::open(m_dir / "installer.exe");
    const auto check = integrity::findNsisCheck(original);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->enabled);
    ASSERT_TRUE(check->valid) << "the CRC makensis wrote is not the one computed here";

    const ByteString bytes = original.readAll();
    const auto at = std::search(bytes.begin(), bytes.end(), oldIcon.begin(), oldIcon.end());
    ASSERT_NE(at, bytes.end()) << "makensis did not store the icon image as it was";
    const auto iconOffset = static_cast<std::uint64_t>(at - bytes.begin());
    ASSERT_LT(iconOffset, check->crcOffset);
    const std::vector<Patch> iconOnly{{iconOffset, newIcon}};

    std::vector<Patch> completed = iconOnly;
    const auto outcome =
        integrity::completeIntegrity(original, original.size(), completed, {.fixPeChecksum = true});
    EXPECT_TRUE(outcome.nsisInstaller);
    EXPECT_TRUE(outcome.nsisCrcRecomputed);
    EXPECT_TRUE(outcome.peChecksumZero); // makensis leaves the CheckSum unset
    EXPECT_FALSE(outcome.signed_);

    (void)storage::replaceFile({&original, m_dir / "iconOnly.exe", original.size(), iconOnly});
    (void)storage::replaceFile({&original, m_dir / "repainted.exe", original.size(), completed});
    {
        const InputFile result = InputFile::open(m_dir / "repainted.exe");
        const auto after = integrity::findNsisCheck(result);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->valid);
        EXPECT_EQ(result.read(iconOffset, newIcon.size()), newIcon);
    }

    EXPECT_EQ(install(m_dir / "installer.exe", "before"), 0);
    EXPECT_EQ(test::readFile(unpacked("before")), ByteString(payload.begin(), payload.end()));

    // The installer's own check refuses the changed icon until the CRC is recomputed.
    EXPECT_EQ(install(m_dir / "iconOnly.exe", "broken"), 2);
    EXPECT_FALSE(std::filesystem::exists(unpacked("broken")));

    EXPECT_EQ(install(m_dir / "repainted.exe", "after"), 0);
    EXPECT_EQ(test::readFile(unpacked("after")), ByteString(payload.begin(), payload.end()));
}

} // namespace
} // namespace orvistan::analysis
