// repaint --grow and verify as a script calls them, on programs linked by mingw-w64.
#include "growfixtures.h"
#include "runcli.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The build supplies this directory of linked programs. Tests run on copies made by copyOf, so the
// shared programs are not written to.
const fs::path programs = ORVISTAN_GROW_PROGRAMS;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An icon file holding the picture at every standard size, so each new image is its own.
fs::path pictures(const test::TempDir& dir, std::uint32_t seed = 21) {
    std::vector<test::IconImage> images;
    // The 256-pixel picture is stored as PNG and the smaller ones as 32-bit bitmaps. The seed sets
    // the picture, so a test that checks drawn pixels must call growPicture with the same one.
    for (const auto side : test::standardSides)
        images.push_back(side == 256
                             ? test::pngImage(side, side, test::growPicture(side, seed))
                             : test::dibImage(side, side, 32, test::growPicture(side, seed)));
    const auto path = dir / "pictures.ico";
    test::writeBytes(path, test::icoFile(images));
    return path;
}

// Copies a program under its own name, so a test can ask for each name once per directory:
// copy_file throws when the target exists. A tail is added after the program's last byte, and the
// stream closes at the end of its block, so the file is complete when the path is returned.
fs::path copyOf(const test::TempDir& dir, const std::string& name, const std::string& tail = {}) {
    const auto path = dir / name;
    fs::copy_file(programs / name, path);
    if (!tail.empty()) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << tail;
    }
    return path;
}

// The name becomes part of the test's name, so it has to be made of letters and digits. Each
// string in says must turn up somewhere in the output; their order is not checked.
struct PlanCase {
    const char* name;
    const char* program;
    std::vector<std::string> says;
};

class GrowDryRun : public testing::TestWithParam<PlanCase> {};

TEST_P(GrowDryRun, ShowsWhatGrowsAndWhatMovesAndWritesNothing) {
    test::TempDir dir;
    const auto original = copyOf(dir, GetParam().program);
    const auto run = test::runCli({"repaint", original.string(), (dir / "out.exe").string(),
                                   pictures(dir).string(), "--grow", "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    // EXPECT rather than ASSERT lets the loop go on, so one run reports every missing part
    // together with the output.
    for (const auto& part : GetParam().says)
        EXPECT_TRUE(contains(run.out, part)) << part << "\n" << run.out;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

// The cases cover three outcomes: the resources go to a new section and what lies behind has to
// move, the resource section grows where it is, or a group is made for a program that has none.
INSTANTIATE_TEST_SUITE_P(
    Programs, GrowDryRun,
    testing::Values(
        PlanCase{"NewSection",
                 "tiny-symbols.exe",
                 {"Group \"#1\" cannot give ", "256x256 in full colour in its own bytes",
                  "A new section .rsrc of ", "section .rsrc is renamed .oldrsrc", "Moves by ",
                  "the symbol and string tables", "The symbol table pointer follows",
                  "256x256, PNG"}},
        PlanCase{"InPlace",
                 "tiny-last-stripped.exe",
                 {"Resource section .rsrc grows in place from ", "Nothing follows the sections"}},
        PlanCase{"NoGroup",
                 "noicon.exe",
                 {"The program has no icon group: group \"#1\" is made (language 1033)",
                  "New images (ids 1-5)"}}),
    [](const testing::TestParamInfo<PlanCase>& plan) { return plan.param.name; });

TEST(GrowCli, JsonGivesThePlanForScripts) {
    test::TempDir dir;
    const auto original = copyOf(dir, "tiny-symbols.exe");
    const auto run = test::runCli({"repaint", original.string(), (dir / "out.exe").string(),
                                   pictures(dir).string(), "--grow", "--dry-run", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The parts are matched as text, down to the space after each colon, so a change in JSON
    // layout fails here even if the values stay the same. For the image ids only the opening of
    // the list is checked.
    for (const std::string part :
         {"\"status\": \"planned\"", "\"placement\": \"new-section\"", "\"section\": \".rsrc\"",
          "\"what\": \"the symbol and string tables\"", "\"symbolTableMoves\": true",
          "\"newImageIds\": [", "\"uninstallerBreaks\": false"})
        EXPECT_TRUE(contains(run.out, part)) << part << "\n" << run.out;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
}

TEST(GrowCli, AppendedDataOfUnknownKindIsRefusedUnlessMoved) {
    test::TempDir dir;
    // The tail has the ZIP signature followed by plain words. The space after \x04 matters: a hex
    // escape takes in every hex digit that follows, so an "a" directly behind it would become part
    // of the byte.
    const auto original =
        copyOf(dir, "tiny-stripped.exe", "PK\x03\x04 an archive a build step added");
    const auto result = dir / "out.exe";
    const std::vector<std::string> base{"repaint", original.string(), result.string(),
                                        pictures(dir).string(), "--grow"};
    // The refusal must leave no result behind, so the second run below starts from the same state
    // and differs by the one added option. Status 1 marks a refusal, as against 2 for the wrong
    // usage tested further down.
    const auto refused = test::runCli(base);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "a ZIP archive is appended after the sections"))
        << refused.err;
    EXPECT_TRUE(contains(refused.err, "--move-appended-data")) << refused.err;
    EXPECT_FALSE(fs::exists(result));

    auto asked = base;
    asked.push_back("--move-appended-data");
    const auto moved = test::runCli(asked);
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_TRUE(contains(moved.out, "a ZIP archive, ")) << moved.out;
    EXPECT_TRUE(contains(moved.out, "Wrote ")) << moved.out;

    // The original goes first and the result second. Verify has to accept both the new section and
    // the archive's move, and still find nothing else changed.
    const auto verify = test::runCli({"verify", original.string(), result.string()});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_TRUE(contains(verify.out, "a new section .rsrc of ")) << verify.out;
    EXPECT_TRUE(contains(verify.out, "a ZIP archive, ")) << verify.out;
    EXPECT_TRUE(contains(verify.out, "OK: only the repainted group")) << verify.out;
}

TEST(GrowCli, VerifyFailsAGrownResultWithAChangedSection) {
    test::TempDir dir;
    const auto original = copyOf(dir, "tiny-last-symbols.exe");
    const auto result = dir / "out.exe";
    ASSERT_EQ(test::runCli(
                  {"repaint", original.string(), result.string(), pictures(dir).string(), "--grow"})
                  .status,
              0);
    // Passing before the byte is changed shows that the failure below comes from that change and
    // not from the growing itself.
    EXPECT_EQ(test::runCli({"verify", original.string(), result.string()}).status, 0);
    {
        // Opening for both reading and writing keeps the file's contents, where writing alone
        // would empty it. The inner block closes the stream, so the byte is on disk before verify
        // reads the file.
        std::fstream file(result, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0x600); // inside .text
        file.put('\xcc');
    }
    const auto verify = test::runCli({"verify", original.string(), result.string()});
    EXPECT_EQ(verify.status, 1);
    EXPECT_TRUE(contains(verify.out, "FAULT: section .text differs at")) << verify.out;
}

TEST(GrowCli, AGroupWithEveryStandardSizeIsRepaintedInPlace) {
    test::TempDir dir;
    test::PeBuilder builder;
    // The group already has every standard size in the formats that pictures() uses. Seed 3
    // instead of 21 makes the old pictures differ from the new ones.
    std::vector<test::IconImage> images;
    for (const auto side : test::standardSides)
        images.push_back(side == 256 ? test::pngImage(side, side, test::growPicture(side, 3))
                                     : test::dibImage(side, side, 32, test::growPicture(side, 3)));
    builder.addIconGroup(1, images);
    const auto original = dir / "full.exe";
    const Bytes program = builder.build();
    test::writeBytes(original, program);
    const auto result = dir / "out.exe";
    const auto run = test::runCli(
        {"repaint", original.string(), result.string(), pictures(dir).string(), "--grow"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "can give every standard size in full colour")) << run.out;
    // An unchanged file size shows that --grow added nothing when the group's own bytes were
    // enough.
    EXPECT_EQ(fs::file_size(result), program.size());
}

// A group of 16, 32 and 48 pixels in 4, 8 and 32 bits with a 256 PNG: its bytes shared out
// anew give the missing 24x24 in place, so nothing grows.
TEST(GrowCli, AGroupWhoseBytesCanGiveEverySizeIsRepaintedInPlace) {
    test::TempDir dir;
    const auto original = dir / "app.exe";
    fs::copy_file(ORVISTAN_REPAINT_APP, original);
    const auto result = dir / "out.exe";
    const auto run = test::runCli(
        {"repaint", original.string(), result.string(), pictures(dir).string(), "--grow"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "can give every standard size in full colour in its own bytes"))
        << run.out;
    EXPECT_EQ(fs::file_size(result), fs::file_size(original));
}

// A program with no resource directory gets a new section and nothing is said of old
// resources; verify counts the one image the grown group no longer lists as one.
TEST(GrowCli, SaysOnlyWhatIsSoOfOldResources) {
    test::TempDir dir;
    const auto bare = dir / "bare.exe";
    test::writeBytes(bare, test::PeBuilder().build());
    const auto plan = test::runCli({"repaint", bare.string(), (dir / "out.exe").string(),
                                    pictures(dir).string(), "--grow", "--dry-run"});
    EXPECT_EQ(plan.status, 0) << plan.err;
    // The line break in the expected text pins the end of the sentence, so a remark added behind
    // it would fail.
    EXPECT_TRUE(contains(plan.out, "is added after the last.\n")) << plan.out;
    EXPECT_FALSE(contains(plan.out, "old resources")) << plan.out;

    test::PeBuilder builder;
    // A single 32x32 image in 4 bits has too few bytes for the full set of sizes, so this repaint
    // has to grow the program and leaves one old image out of the group.
    builder.addIconGroup(1, {test::dibImage(32, 32, 4, test::testPattern(32, 32, 16, 5))});
    const auto one = dir / "one.exe";
    test::writeBytes(one, builder.build());
    const auto result = dir / "grown.exe";
    ASSERT_EQ(
        test::runCli({"repaint", one.string(), result.string(), pictures(dir).string(), "--grow"})
            .status,
        0);
    const auto verify = test::runCli({"verify", one.string(), result.string()});
    EXPECT_EQ(verify.status, 0) << verify.out;
    // Both ends of the text matter: the comma and the singular "image" pin the count at exactly
    // one, and the line break pins that nothing follows.
    EXPECT_TRUE(contains(verify.out, ", 1 old image no longer listed\n")) << verify.out;
}

// Both command lines must end with status 2: moving appended data without --grow, and --grow
// together with all groups. Each starts from its own copy of base, so one case's options do not
// reach the other.
TEST(GrowCli, UsageErrors) {
    test::TempDir dir;
    const auto original = copyOf(dir, "tiny-symbols.exe");
    const std::vector<std::string> base{"repaint", original.string(), (dir / "out.exe").string(),
                                        pictures(dir).string()};
    auto moveAlone = base;
    moveAlone.push_back("--move-appended-data");
    EXPECT_EQ(test::runCli(moveAlone).status, 2);
    auto all = base;
    all.insert(all.end(), {"--grow", "--group", "all"});
    EXPECT_EQ(test::runCli(all).status, 2);
}

// The whole command, as a user runs it: wine draws the new picture at every size, and the
// program runs as before. The third program holds two named groups, the desktop's first: once
// the grown tree listed the repainted one last and wine drew the other's old picture.
TEST(GrowCli, WineDrawsWhatRepaintGrowWrote) {
    const std::string wine = ORVISTAN_WINE64;
    if (wine.empty())
        GTEST_SKIP() << "wine64 is not installed";
    test::TempDir dir;
    {
        test::PeBuilder named;
        named.addIconGroup("AAA", {test::dibImage(16, 16, 4, test::testPattern(16, 16, 15, 1))});
        named.addIconGroup("BBB", {test::dibImage(16, 16, 4, test::testPattern(16, 16, 15, 2))},
                           test::langEnglishUs, 2);
        test::writeBytes(dir / "named.exe", named.build());
    }
    for (const std::string name : {"tiny-symbols.exe", "noicon.exe", "named.exe"}) {
        // named.exe was just built in the test directory, while the other two still have to be
        // copied there.
        const auto original = name == "named.exe" ? dir / name : copyOf(dir, name);
        const auto result = dir / ("grown-" + name);
        const auto run = test::runCli(
            {"repaint", original.string(), result.string(), pictures(dir, 9).string(), "--grow"});
        // The drawing step below needs all three grown programs, so a failed repaint ends the test
        // here.
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(test::runCli({"verify", original.string(), result.string()}).status, 0);
    }
    // A prefix inside the test directory keeps wine away from the user's own settings. The
    // overrides turn off mscoree and mshtml, so wine does not stop to offer their add-ons while it
    // sets up the prefix. The trailing space parts these assignments from the command that
    // follows.
    const std::string environment = "WINEPREFIX=" + test::quoted((dir / "prefix").string()) +
                                    " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
    // The virtual display is used only when there is no display and xvfb-run is installed. With
    // neither, the command runs as it is and its status decides.
    const bool needDisplay = std::getenv("DISPLAY") == nullptr &&
                             std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
    fs::create_directory(dir / "drawn");
    // Wine maps Z: to the root of the Unix file system, so Z: before an absolute path reaches the
    // same file. The order of the programs matters, as the pictures read back below are numbered
    // by it: 1 for tiny-symbols, 2 for noicon, 3 for named. After 300 seconds the command is told
    // to stop, and 10 seconds later it is killed.
    const std::string command =
        environment + (needDisplay ? "xvfb-run -a " : "") + "timeout -k 10 300 " +
        test::quoted(wine) + " " + test::quoted((programs / "drawicon.exe").string()) + " " +
        test::quoted("Z:" + (dir / "drawn").string()) + " " +
        test::quoted("Z:" + (dir / "grown-tiny-symbols.exe").string()) + " " +
        test::quoted("Z:" + (dir / "grown-noicon.exe").string()) + " " +
        test::quoted("Z:" + (dir / "grown-named.exe").string()) + " >/dev/null 2>&1";
    // The status is kept and checked only after the wine server has been stopped. A failing ASSERT
    // leaves the test at once and would otherwise leave the server running on a prefix inside the
    // test directory.
    const int status = std::system(command.c_str());
    (void)std::system((environment + "timeout 60 wineserver -k >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0);
    for (const int program : {1, 2, 3})
        for (const auto side : test::standardSides) {
            // The third program at 256 pixels, for example, is read from "3-256.raw".
            const auto drawn = test::readFile(
                dir / "drawn" / (std::to_string(program) + "-" + std::to_string(side) + ".raw"));
            // Seed 9 has to match the one given to pictures() above, or the drawing would be
            // measured against another picture. The limit of 1.0 leaves room for a small
            // difference in drawing.
            EXPECT_LE(test::drawnError(drawn, test::growPicture(side, 9), side), 1.0)
                << program << " at " << side;
        }
}

} // namespace
} // namespace orvistan
