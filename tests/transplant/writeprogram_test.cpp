#include "iconblocks.h"
#include "pe/iconkind.h"
#include "storage/inputfile.h"
#include "tempdir.h"
#include "transplant/writeprogram.h"

#include <gtest/gtest.h>

namespace orvistan::transplant {
namespace {

namespace fs = std::filesystem;
using test::block16;
using test::block32;
using test::concat;
using test::filler;
using test::icoFile;
using test::readFile;
using test::writeFile;

class WriteProgramTest : public testing::Test {
protected:
    test::TempDir dir;
    ProgramWrite request;
    const ByteString head = filler(64, 0x4D), middle = filler(32, 0x5A), tail = filler(16, 0x7E);

    void SetUp() override {
        request.original = (dir / "program.exe").string();
        request.result = (dir / "result.exe").string();
        request.icon32 = (dir / "new32.ico").string();
        request.icon16 = (dir / "new16.ico").string();
        request.labels = {"C++", "C++"};
        writeFile(dir / "program.exe", concat({head, block32(0xA1), middle, block16(0xB1), tail}));
        writeFile(dir / "new32.ico", icoFile({block32(0x32)}));
        writeFile(dir / "new16.ico", icoFile({block16(0x16)}));
    }
    static std::vector<std::string> texts(const ProgramWriteOutcome& outcome) {
        std::vector<std::string> out;
        for (const auto& refusal : outcome.refusals)
            out.push_back(failureText(refusal));
        return out;
    }
};

TEST_F(WriteProgramTest, EachKindTakesItsOwnLabel) {
    writeFile(dir / "program.exe",
              concat({block32(0xA1), block16(0xB1), middle, block32(0xA2), block16(0xB2)}));
    request.labels = {"Delphi", "C++"};
    const auto outcome = writeProgram(request);
    ASSERT_TRUE(outcome.succeeded()) << texts(outcome).front();
    EXPECT_EQ(readFile(dir / "result.exe"),
              concat({block32(0xA1), block16(0x16), middle, block32(0x32), block16(0xB2)}));
    EXPECT_EQ(outcome.written->offsets, (std::vector<std::uint64_t>{744 + 296 + 32, 744}));
}

// The 16x16 image is looked for in the program as the 32x32 change leaves it: here the new 32x32
// block carries the only 16x16 header there is, so that is where the 16x16 image goes, exactly as
// two writes in a row would do it.
TEST_F(WriteProgramTest, SixteenIsFoundInWhatTheThirtyTwoChangeLeaves) {
    writeFile(dir / "program.exe", concat({head, block32(0xA1), tail}));
    ByteString carrier = block32(0x32);
    const ByteString inner = block16(0x00);
    std::copy(inner.begin(), inner.begin() + 20, carrier.begin() + 100);
    writeFile(dir / "new32.ico", icoFile({carrier}));
    const auto outcome = writeProgram(request);
    ASSERT_TRUE(outcome.succeeded());
    ByteString expected = concat({head, carrier, tail});
    const ByteString small = block16(0x16);
    std::copy(small.begin(), small.end(), expected.begin() + 64 + 100);
    EXPECT_EQ(readFile(dir / "result.exe"), expected);
}

// Every input is checked before anything is written; each kind reports its first failing test.
TEST_F(WriteProgramTest, NothingIsWrittenWhenAnyKindIsRefused) {
    const ByteString earlier = filler(40, 0xEE);
    writeFile(dir / "result.exe", earlier);
    writeFile(dir / "new16.ico", icoFile({block32(0x01)}));
    const auto outcome = writeProgram(request);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(texts(outcome), std::vector<std::string>{"Invalid icon file."});
    EXPECT_EQ(readFile(dir / "result.exe"), earlier);

    request.labels = {"", ""};
    EXPECT_EQ(texts(writeProgram(request)),
              (std::vector<std::string>{"Invalid program file.", "Invalid program file."}));
    EXPECT_EQ(readFile(dir / "result.exe"), earlier);
}

// The command works on the program as it was opened: a writer that replaces it meanwhile cannot
// have its bytes mixed into this result.
TEST_F(WriteProgramTest, TheProgramAsOpenedIsTheOneWritten) {
    const ByteString before = readFile(dir / "program.exe");
    const auto opened = storage::InputFile::open(request.original);
    writeFile(dir / "other.exe", filler(before.size(), 0x99));
    fs::rename(dir / "other.exe", dir / "program.exe");
    const auto outcome = writeProgram(opened, request);
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_EQ(readFile(dir / "result.exe"),
              concat({head, block32(0x32), middle, block16(0x16), tail}));
}

TEST_F(WriteProgramTest, ResultThatGrowsSaysByHowMuch) {
    ByteString cut = concat({head, block32(0xA1)});
    cut.resize(cut.size() - 300);
    writeFile(dir / "program.exe", cut);
    request.icon16.reset();
    const auto outcome = writeProgram(request);
    ASSERT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.written->grownBy, 300u);
    EXPECT_EQ(readFile(dir / "result.exe"), concat({head, block32(0x32)}));
}

// Each icon file cut short is named with its own image's length, whichever kind it serves.
TEST_F(WriteProgramTest, CutShortIconsAreNotedEachWithItsOwnLength) {
    ByteString cut = icoFile({block16(0x16)});
    cut.resize(cut.size() - 40);
    writeFile(dir / "new16.ico", cut);
    const auto outcome = writeProgram(request);
    ASSERT_TRUE(outcome.succeeded());
    std::vector<std::string> texts;
    for (const auto& note : notes(*outcome.written))
        texts.push_back(note.text);
    EXPECT_EQ(texts,
              std::vector<std::string>{"The icon file holds only 256 of the 296 bytes of its "
                                       "image; the missing 40 were written as zeros."});
}

TEST_F(WriteProgramTest, ChecksumOfAFileThatIsNoProgramWritesNothing) {
    request.fixChecksum = true;
    const auto outcome = writeProgram(request);
    EXPECT_TRUE(outcome.notPe);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_FALSE(fs::exists(dir / "result.exe"));
}

} // namespace
} // namespace orvistan::transplant
