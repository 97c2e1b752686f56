#include "fakewindow.h"
#include "iconblocks.h"
#include "tempdir.h"
#include "transplant/writecommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The window's state around one program: a 32x32 and a 16x16 block in it, an icon file for each.
struct WriteFileSetting {
    WriteFileSetting() {
        writeFile(dir / "program.exe", original);
        writeFile(dir / "new32.ico", icoFile({block16(0x01), block32(0x32)}));
        writeFile(dir / "new16.ico", icoFile({block16(0x16)}));
        window.filePath = (dir / "program.exe").string();
        window.icon32Path = (dir / "new32.ico").string();
        window.icon16Path = (dir / "new16.ico").string();
        window.endFile = (dir / "result.exe").string();
        window.language = "Delphi";
    }
    ByteString with(std::uint8_t fill32, std::uint8_t fill16) const {
        return concat({head, block32(fill32), middle, block16(fill16), tail});
    }

    test::TempDir dir;
    test::FakeWindow window;
    const ByteString head = filler(64, 0x4D), middle = filler(32, 0x5A), tail = filler(16, 0x7E);
    const ByteString original = concat({head, block32(0xA1), middle, block16(0xB1), tail});
};

// One "Write File" from a setting: the messages it shows (whole texts, in order), and what the
// result path holds afterwards (nothing when nullopt). The program itself stays as it was unless
// it is the result.
struct WriteCase {
    const char* name;
    std::function<void(WriteFileSetting&)> setup;
    bool succeeded;
    std::vector<std::string> messages;
    std::function<std::optional<ByteString>(const WriteFileSetting&)> result;
};
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class WriteFileTable : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteFileTable, ShowsItsMessagesAndLeavesItsResult) {
    WriteFileSetting setting;
    GetParam().setup(setting);
    const fs::path program = setting.window.filePath;
    const ByteString programBefore = program.empty() ? ByteString{} : readFile(program);
    test::RecordingMessages messages;
    const auto outcome = messages.record(WriteFile(setting.window.values()));
    EXPECT_EQ(outcome.succeeded(), GetParam().succeeded);
    EXPECT_EQ(messages.texts(), GetParam().messages);
    const fs::path result = setting.window.endFile;
    const auto expected = GetParam().result(setting);
    if (expected) {
        EXPECT_EQ(readFile(result), *expected);
    } else {
        EXPECT_FALSE(fs::exists(result));
    }
    if (!program.empty() && program != result) {
        EXPECT_EQ(readFile(program), programBefore);
    }
}

const ByteString earlier = concat({block32(0x99), block16(0x98)});
const auto none = [](const WriteFileSetting&) { return std::optional<ByteString>(); };
const auto nothing = [](WriteFileSetting&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFileTable,
    testing::Values(
        WriteCase{"both_boxes_put_both_images_into_one_result", nothing, true, {},
                  [](const WriteFileSetting& s) { return std::optional(s.with(0x32, 0x16)); }},
        WriteCase{"only_32_replaces_that_image_alone",
                  [](WriteFileSetting& s) { s.window.replace16 = false; }, true, {},
                  [](const WriteFileSetting& s) { return std::optional(s.with(0x32, 0xB1)); }},
        WriteCase{"only_16_goes_into_the_original_not_an_earlier_result",
                  [](WriteFileSetting& s) {
                      writeFile(s.dir / "result.exe", filler(50, 0xEE));
                      s.window.replace32 = false;
                      s.window.icon32Path.clear(); // not used by a 16x16 write, so not demanded
                  },
                  true, {},
                  [](const WriteFileSetting& s) { return std::optional(s.with(0xA1, 0x16)); }},
        WriteCase{"empty_16_path_is_refused_with_a_message",
                  [](WriteFileSetting& s) {
                      s.window.replace32 = false;
                      s.window.icon16Path.clear();
                  },
                  false, {"Invalid file paths."}, none},
        WriteCase{"neither_box_does_nothing",
                  [](WriteFileSetting& s) {
                      s.window.replace32 = s.window.replace16 = false;
                      s.window.endFile = (s.dir / "untouched.exe").string();
                  },
                  false, {}, none},
        WriteCase{"empty_program_path_shows_the_message_twice",
                  [](WriteFileSetting& s) { s.window.filePath.clear(); }, false,
                  {"Invalid file paths.", "Invalid file paths."}, none},
        // When the 32x32 transplant writes nothing, the 16x16 one finds no program at the result
        // (as on a new result path) and writes nothing either: no result holds half a command,
        // and a good result left from an earlier run stays as it was.
        WriteCase{"failed_first_transplant_leaves_an_earlier_result_untouched",
                  [](WriteFileSetting& s) {
                      writeFile(s.dir / "result.exe", earlier);
                      writeFile(s.dir / "new32.ico", icoFile({block16(0x01)}));
                  },
                  false, {"Invalid icon file.", "Invalid program file."},
                  [](const WriteFileSetting&) { return std::optional(earlier); }},
        WriteCase{"failed_first_transplant_makes_no_result",
                  [](WriteFileSetting& s) {
                      writeFile(s.dir / "new32.ico", icoFile({block16(0x01)}));
                  },
                  false, {"Invalid icon file.", "Invalid program file."}, none},
        WriteCase{"both_failing",
                  [](WriteFileSetting& s) { writeFile(s.dir / "program.exe", filler(500, 0)); },
                  false, {"Invalid program file.", "Invalid program file."}, none},
        WriteCase{"result_naming_the_program_patches_it_in_place",
                  [](WriteFileSetting& s) { s.window.endFile = s.window.filePath; }, true, {},
                  [](const WriteFileSetting& s) { return std::optional(s.with(0x32, 0x16)); }}),
    [](const auto& row) { return std::string(row.param.name); });

// Both steps of a failed first transplant are refusals, not file failures.
TEST(WriteFileSteps, AFailedFirstTransplantRefusesBoth) {
    WriteFileSetting setting;
    writeFile(setting.dir / "new32.ico", icoFile({block16(0x01)}));
    test::RecordingMessages messages;
    const auto outcome = messages.record(WriteFile(setting.window.values()));
    ASSERT_EQ(outcome.steps.size(), 2u);
    EXPECT_EQ(outcome.steps[0].status, StepStatus::Refused);
    EXPECT_EQ(outcome.steps[1].status, StepStatus::Refused);
}

} // namespace
} // namespace orvistan::transplant
