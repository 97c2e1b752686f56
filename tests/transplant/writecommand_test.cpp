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
    const auto outcome = messages.record(WriteFile(window.values()));
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(result(), concat({head, block32(0x32), middle, block16(0x16), tail}));
    EXPECT_EQ(readFile(dir / "program.exe"), original);
}

TEST_F(WriteFileTest, OnlyThirtyTwoReplacesThatImageAlone) {
    window.replace16 = false;
    EXPECT_TRUE(messages.record(WriteFile(window.values())).succeeded());
    EXPECT_EQ(result(), concat({head, block32(0x32), middle, block16(0xB1), tail}));
}

TEST_F(WriteFileTest, OnlySixteenGoesIntoTheOriginalNotAnEarlierResult) {
    writeFile(dir / "result.exe", filler(50, 0xEE));
    window.replace32 = false;
    window.icon32Path.clear(); // not used by a 16x16 write, so not demanded
    EXPECT_TRUE(messages.record(WriteFile(window.values())).succeeded());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(result(), concat({head, block32(0xA1), middle, block16(0x16), tail}));
}

TEST_F(WriteFileTest, EmptySixteenPathIsRefusedWithAMessage) {
    window.replace32 = false;
    window.icon16Path.clear();
    EXPECT_FALSE(messages.record(WriteFile(window.values())).succeeded());
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Invalid file paths."});
    EXPECT_FALSE(fs::exists(dir / "result.exe"));
}

TEST_F(WriteFileTest, NeitherBoxDoesNothing) {
    window.replace32 = window.replace16 = false;
    window.endFile = (dir / "untouched.exe").string();
    EXPECT_FALSE(messages.record(WriteFile(window.values())).succeeded());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_FALSE(fs::exists(dir / "untouched.exe"));
}

TEST_F(WriteFileTest, EmptyProgramPathShowsTheMessageTwice) {
    window.filePath.clear();
    messages.record(WriteFile(window.values()));
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Invalid file paths.", "Invalid file paths."}));
}

// When the 32x32 transplant writes nothing, the 16x16 one finds no program at the result (as on a
// new result path) and writes nothing either: no result holds half a command, and a good result
// left from an earlier run stays as it was.
TEST_F(WriteFileTest, FailedFirstTransplantLeavesTheResultUntouched) {
    const ByteString earlier = concat({block32(0x99), block16(0x98)});
    writeFile(dir / "result.exe", earlier);
    writeFile(dir / "new32.ico", icoFile({block16(0x01)}));
    const auto outcome = messages.record(WriteFile(window.values()));
    ASSERT_EQ(outcome.steps.size(), 2u);
    EXPECT_EQ(outcome.steps[0].status, StepStatus::Refused);
    EXPECT_EQ(outcome.steps[1].status, StepStatus::Refused);
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Invalid icon file.", "Invalid program file."}));
    EXPECT_EQ(result(), earlier);

    fs::remove(dir / "result.exe");
    messages.record(WriteFile(window.values()));
    EXPECT_FALSE(fs::exists(dir / "result.exe"));
}

TEST_F(WriteFileTest, BothFailingShowBothMessages) {
    writeFile(dir / "program.exe", filler(500, 0));
    messages.record(WriteFile(window.values()));
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Invalid program file.", "Invalid program file."}));
    EXPECT_FALSE(fs::exists(dir / "result.exe"));
}

TEST_F(WriteFileTest, ResultNamingTheProgramPatchesItInPlace) {
    window.endFile = window.filePath;
    EXPECT_TRUE(messages.record(WriteFile(window.values())).succeeded());
    EXPECT_EQ(readFile(dir / "program.exe"),
              concat({head, block32(0x32), middle, block16(0x16), tail}));
}

} // namespace
} // namespace orvistan
