#include "fakewindow.h"
#include "iconblocks.h"
#include "tempdir.h"
#include "transplant/writecommand.h"

#include <gtest/gtest.h>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using test::block16;
using test::block32;
using test::concat;
using test::filler;
using test::icoFile;
using test::readFile;
using test::writeFile;

class WriteFileTest : public testing::Test {
protected:
    test::TempDir dir;
    test::FakeWindow window;
    test::RecordingMessages messages;
    const ByteString head = filler(64, 0x4D), middle = filler(32, 0x5A), tail = filler(16, 0x7E);
    const ByteString original = concat({head, block32(0xA1), middle, block16(0xB1), tail});

    void SetUp() override {
        writeFile(dir / "program.exe", original);
        writeFile(dir / "new32.ico", icoFile({block16(0x01), block32(0x32)}));
        writeFile(dir / "new16.ico", icoFile({block16(0x16)}));
        window.filePath = (dir / "program.exe").string();
        window.icon32Path = (dir / "new32.ico").string();
        window.icon16Path = (dir / "new16.ico").string();
        window.endFile = (dir / "result.exe").string();
        window.language = "Delphi";
    }
    ByteString result() const { return readFile(dir / "result.exe"); }
};

TEST_F(WriteFileTest, BothBoxesPutBothImagesIntoOneResult) {
    const auto outcome = WriteFile(window, messages);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(result(), concat({head, block32(0x32), middle, block16(0x16), tail}));
    EXPECT_EQ(readFile(dir / "program.exe"), original);
}

TEST_F(WriteFileTest, OnlyThirtyTwoReplacesThatImageAlone) {
    window.replace16 = false;
    EXPECT_TRUE(WriteFile(window, messages).succeeded());
    EXPECT_EQ(result(), concat({head, block32(0x32), middle, block16(0xB1), tail}));
}

TEST_F(WriteFileTest, OnlySixteenGoesIntoTheOriginalNotAnEarlierResult) {
    writeFile(dir / "result.exe", filler(50, 0xEE));
    window.replace32 = false;
    window.icon32Path.clear(); // not used by a 16x16 write, so not demanded
    EXPECT_TRUE(WriteFile(window, messages).succeeded());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(result(), concat({head, block32(0xA1), middle, block16(0x16), tail}));
}

TEST_F(WriteFileTest, EmptySixteenPathIsRefusedWithAMessage) {
    window.replace32 = false;
    window.icon16Path.clear();
    EXPECT_FALSE(WriteFile(window, messages).succeeded());
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Invalid file paths."});
    EXPECT_FALSE(fs::exists(dir / "result.exe"));
}

TEST_F(WriteFileTest, NeitherBoxDoesNothing) {
    window.replace32 = window.replace16 = false;
    window.endFile = (dir / "untouched.exe").string();
    EXPECT_FALSE(WriteFile(window, messages).succeeded());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(fs::exists(dir / "untouched.exe"));
}

TEST_F(WriteFileTest, EmptyProgramPathShowsTheMessageTwice) {
    window.filePath.clear();
    WriteFile(window, messages);
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Invalid file paths.", "Invalid file paths."}));
}

// A result left over from an earlier run must not receive the new 16x16 image when the 32x32
// transplant wrote nothing: the 16x16 one then works on the original program.
TEST_F(WriteFileTest, FailedFirstTransplantDoesNotPatchAStaleResult) {
    writeFile(dir / "result.exe", concat({block32(0x99), block16(0x98)}));
    writeFile(dir / "new32.ico", icoFile({block16(0x01)}));
    const auto outcome = WriteFile(window, messages);
    EXPECT_EQ(outcome.image32, TransplantOutcome::Refused);
    EXPECT_EQ(outcome.image16, TransplantOutcome::Written);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Invalid icon file."});
    EXPECT_EQ(result(), concat({head, block32(0xA1), middle, block16(0x16), tail}));
}

TEST_F(WriteFileTest, BothFailingShowBothMessages) {
    writeFile(dir / "program.exe", filler(500, 0));
    WriteFile(window, messages);
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Invalid program file.", "Invalid program file."}));
    EXPECT_FALSE(fs::exists(dir / "result.exe"));
}

TEST_F(WriteFileTest, ResultNamingTheProgramPatchesItInPlace) {
    window.endFile = window.filePath;
    EXPECT_TRUE(WriteFile(window, messages).succeeded());
    EXPECT_EQ(readFile(dir / "program.exe"),
              concat({head, block32(0x32), middle, block16(0x16), tail}));
}

} // namespace
} // namespace orvistan
