#include "fakewindow.h"
#include "iconblocks.h"
#include "tempdir.h"
#include "transplant/transplant.h"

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

class SaveIconTest : public testing::Test {
public:
    // Declared before the paths, whose initialisers use it: members are initialised in declaration
    // order.
    test::TempDir dir;
    test::FakeWindow window;
    test::RecordingMessages messages;
    fs::path program = dir / "program.exe";
    fs::path icon = dir / "new32.ico";
    fs::path result = dir / "result.exe";

    // FakeWindow's defaults already describe two valid slots, so only the paths and the label are
    // filled in. No file is written here, and the 16x16 icon path stays empty, which a 32x32
    // transplant accepts.
    void SetUp() override {
        window.filePath = program.string();
        window.icon32Path = icon.string();
        window.endFile = result.string();
        window.language = "C++";
    }

    StepStatus transplant32() {
        return messages.record(SaveIcon(window.values(), window.icon32Path, window.filePath,
                                        pe::icoHead32(), pe::icoLength32));
    }
};

TEST_F(SaveIconTest, ReplacesTheChosenBlockAndNothingElse) {
    // Different fill bytes in each stretch and block make a shifted copy or a wrongly chosen block
    // show up in the comparison.
    const ByteString before = filler(100, 0x11), between = filler(60, 0x22),
                     after = filler(80, 0x33);
    writeFile(program, concat({before, block32(0xA1), between, block32(0xA2), after}));
    writeFile(icon, icoFile({block32(0x5C)}));

    window.language = "C++";
    EXPECT_EQ(transplant32(), StepStatus::Written);
    EXPECT_EQ(readFile(result), concat({before, block32(0x5C), between, block32(0xA2), after}));

    // The second run starts from the untouched program, not from the first result: the first block
    // is 0xA1 again and only the last one changes.
    window.language = "Visual Basic";
    EXPECT_EQ(transplant32(), StepStatus::Written);
    EXPECT_EQ(readFile(result), concat({before, block32(0xA1), between, block32(0x5C), after}));
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(SaveIconTest, ProgramStartingWithTheSignature) {
    // The match is at position 1, the lowest there is, and must not be confused with 0, which
    // means no match.
    writeFile(program, concat({block32(0xA1), filler(10, 0x77)}));
    writeFile(icon, icoFile({block32(0x5C)}));
    EXPECT_EQ(transplant32(), StepStatus::Written);
    EXPECT_EQ(readFile(result), concat({block32(0x5C), filler(10, 0x77)}));
}

TEST_F(SaveIconTest, TakesTheFirstBlockOfTheKindWhateverTheDirectorySays) {
    writeFile(program, block32(0xA1));
    // The search passes over the 16x16 image in front and stops at the first 32x32 block, so 0x02
    // is taken and 0x03 is not.
    writeFile(icon, icoFile({block16(0x01), block32(0x02), block32(0x03)}));
    EXPECT_EQ(transplant32(), StepStatus::Written);
    EXPECT_EQ(readFile(result), block32(0x02));
}

TEST_F(SaveIconTest, ShortIconBlockIsPaddedWithZeros) {
    const ByteString program_ = concat({filler(8, 0x11), block32(0xA1), filler(8, 0x33)});
    writeFile(program, program_);
    ByteString shortIcon = icoFile({block32(0x5C)});
    // The block is the last thing in the icon file, so the cut takes its final 100 bytes and
    // leaves its signature to be found.
    shortIcon.resize(shortIcon.size() - 100);
    writeFile(icon, shortIcon);

    EXPECT_EQ(transplant32(), StepStatus::Written);
    ByteString expected = block32(0x5C);
    // The missing 100 bytes become zeros; the program's old 0xA1 bytes must not remain there, and
    // the bytes after the block must not move.
    std::fill(expected.end() - 100, expected.end(), 0);
    EXPECT_EQ(readFile(result), concat({filler(8, 0x11), expected, filler(8, 0x33)}));
}

TEST_F(SaveIconTest, BlockRunningPastTheProgramsEndMakesItLonger) {
    ByteString cutProgram = concat({filler(8, 0x11), block32(0xA1)});
    // The signature survives the cut, so the block is still found, but its last 300 bytes lie past
    // the end of the file. The result is 300 bytes longer than the program and holds the new block
    // whole.
    cutProgram.resize(cutProgram.size() - 300);
    writeFile(program, cutProgram);
    writeFile(icon, icoFile({block32(0x5C)}));
    EXPECT_EQ(transplant32(), StepStatus::Written);
    EXPECT_EQ(readFile(result), concat({filler(8, 0x11), block32(0x5C)}));
}

TEST_F(SaveIconTest, ResultMayBeTheProgramItself) {
    writeFile(program, concat({filler(4, 1), block32(0xA1)}));
    writeFile(icon, icoFile({block32(0x5C)}));
    // The same file is both source and target, so the bytes around the block have to survive the
    // file being written over.
    window.endFile = program.string();
    EXPECT_EQ(transplant32(), StepStatus::Written);
    EXPECT_EQ(readFile(program), concat({filler(4, 1), block32(0x5C)}));
}

TEST_F(SaveIconTest, SixteenPixelKindUsesItsOwnLength) {
    writeFile(program, concat({block32(0xA1), block16(0xB1), filler(4, 9)}));
    writeFile(dir / "new16.ico", icoFile({block32(0x01), block16(0x5C)}));
    EXPECT_EQ(messages.record(SaveIcon(window.values(), (dir / "new16.ico").string(),
                                       window.filePath, pe::icoHead16(), pe::icoLength16)),
              StepStatus::Written);
    EXPECT_EQ(readFile(result), concat({block32(0xA1), block16(0x5C), filler(4, 9)}));
}

// Every test fails at once; only the first in the fixed order is reported, and nothing is written.
struct RefusalCase {
    const char* name;
    // Runs after the valid files are written; a plain function pointer is enough because the
    // lambdas capture nothing.
    void (*arrange)(SaveIconTest&);
    const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one SaveIconTest already has.
class SaveIconRefusal : public SaveIconTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SaveIconRefusal, ReportsTheFirstFailingTestOnly) {
    // These files alone would give a successful transplant, so a refusal comes from what arrange()
    // changes. It must run after both writes, since some cases replace or remove a file.
    writeFile(program, concat({filler(5, 0), block32(0xA1)}));
    writeFile(icon, icoFile({block32(0x5C)}));
    GetParam().arrange(*this);
    EXPECT_EQ(transplant32(), StepStatus::Refused);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{GetParam().message});
    EXPECT_FALSE(fs::exists(result));
}

// Spoils both slots, the program path and the label together, so the message shown tells which
// check comes first.
void breakEverything(SaveIconTest& t) {
    t.window.slot32.kind = PictureKind::Bitmap;
    t.window.slot16.kind = PictureKind::None;
    t.window.filePath.clear();
    t.window.language.clear();
}

// The cases follow the order of the checks: 32x32 slot, 16x16 slot, paths, program, icon. Box
// sizes are judged in pixels: 480 twips at 12 per pixel make 40 instead of 32, and a height of 480
// at 15 makes 32 where the small slot needs 16.
INSTANTIATE_TEST_SUITE_P(
    Order, SaveIconRefusal,
    testing::Values(
        RefusalCase{"slot32_before_all", breakEverything,
                    "Invalid icon file. 32x32x16 icons only."},
        RefusalCase{"slot32_box_not_32_pixels",
                    [](SaveIconTest& fixture) { fixture.window.twipsX = 12; },
                    "Invalid icon file. 32x32x16 icons only."},
        RefusalCase{"slot16_next",
                    [](SaveIconTest& fixture) {
                        breakEverything(fixture);
                        // With the large slot valid again, the small one is the first to fail,
                        // ahead of the empty path and label.
                        fixture.window.slot32.kind = PictureKind::Icon;
                    },
                    "Invalid icon file. 16x16x16 icons only."},
        RefusalCase{"slot16_box_height",
                    [](SaveIconTest& fixture) { fixture.window.slot16.heightTwips = 480; },
                    "Invalid icon file. 16x16x16 icons only."},
        RefusalCase{"paths_program_empty",
                    [](SaveIconTest& fixture) {
                        fixture.window.filePath.clear();
                        // An empty label alone gives "Invalid program file.", so the paths message
                        // shows that paths are checked before the label is used.
                        fixture.window.language.clear();
                    },
                    "Invalid file paths."},
        RefusalCase{"paths_icon_empty",
                    [](SaveIconTest& fixture) { fixture.window.icon32Path.clear(); },
                    "Invalid file paths."},
        RefusalCase{"paths_result_empty",
                    [](SaveIconTest& fixture) { fixture.window.endFile.clear(); },
                    "Invalid file paths."},
        RefusalCase{"program_without_block",
                    [](SaveIconTest& fixture) { writeFile(fixture.program, filler(2000, 0)); },
                    "Invalid program file."},
        RefusalCase{"no_last_operation_selected",
                    [](SaveIconTest& fixture) { fixture.window.language.clear(); },
                    "Invalid program file."},
        RefusalCase{"missing_program", [](SaveIconTest& fixture) { fs::remove(fixture.program); },
                    "Invalid program file."},
        RefusalCase{"program_checked_before_icon_is_read",
                    [](SaveIconTest& fixture) {
                        // Both files are now unusable, and the program's message must win over the
                        // icon's.
                        writeFile(fixture.program, filler(10, 0));
                        fs::remove(fixture.icon);
                    },
                    "Invalid program file."},
        RefusalCase{
            "icon_without_block",
            [](SaveIconTest& fixture) { writeFile(fixture.icon, icoFile({block16(0x5C)})); },
            "Invalid icon file."},
        RefusalCase{"missing_icon", [](SaveIconTest& fixture) { fs::remove(fixture.icon); },
                    "Invalid icon file."}),
    [](const auto& row) { return std::string(row.param.name); });

// A missing program is a refusal, not a file failure, and opening it for reading must not leave an
// empty file behind.
TEST_F(SaveIconTest, MissingFilesAreNotCreatedByReading) {
    fs::remove(program);
    writeFile(icon, icoFile({block32(0x5C)}));
    EXPECT_EQ(transplant32(), StepStatus::Refused);
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(result));
}

TEST_F(SaveIconTest, FileFailureIsReportedWithPathAndReason) {
    writeFile(program, block32(0xA1));
    writeFile(icon, icoFile({block32(0x5C)}));
    // Program and icon are valid, so the run gets past every refusal and fails only when it writes
    // into a folder that does not exist.
    const auto unwritable = dir / "missing-folder" / "result.exe";
    window.endFile = unwritable.string();
    EXPECT_EQ(transplant32(), StepStatus::FileFailed);
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"Cannot write file " + unwritable.string() +
                                       ":\nNo such file or directory."});
}

TEST_F(SaveIconTest, UnreadableProgramIsReportedNotTakenAsEmpty) {
    // A directory exists at the path but cannot be read as a file. That gives FileFailed with the
    // system's reason, unlike a missing program, which is refused as invalid.
    fs::create_directory(program);
    writeFile(icon, icoFile({block32(0x5C)}));
    EXPECT_EQ(transplant32(), StepStatus::FileFailed);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Cannot read file " + program.string() +
                                                         ":\nIs a directory."});
}

} // namespace
} // namespace orvistan::transplant

namespace orvistan::transplant {
namespace {

// Whatever stops a transplant becomes an outcome with words, never silence or an abort.
TEST(GuardedTransplant, EveryFailureBecomesWords) {
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    const auto memory = guarded("p.exe", []() -> StepOutcome { throw std::bad_alloc(); });
    EXPECT_EQ(memory.status, StepStatus::Failed);
    EXPECT_EQ(failureText(memory), "Cannot change p.exe:\nNot enough memory.");
    // A FileError brings its own operation and path, so the text names /ro/r.exe and not the p.exe
    // given to guarded(), which the memory failure above uses.
    const auto file = guarded("p.exe", []() -> StepOutcome {
        throw FileError(FileError::Operation::Write, "/ro/r.exe",
                        std::make_error_code(std::errc::read_only_file_system));
    });
    EXPECT_EQ(file.status, StepStatus::FileFailed);
    EXPECT_EQ(failureText(file), "Cannot write file /ro/r.exe:\nRead-only file system.");
}

} // namespace
} // namespace orvistan::transplant
