#include "pebuilder.h"
#include "runcli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace orvistan {
namespace {

using test::Bytes;
using test::IconImage;
using test::runCli;

Bytes readBytes(const std::filesystem::path& path) {
    const auto bytes = test::readFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

// A PNG slot cut after its header: no picture of 48x48 pixels compresses into what is left.
IconImage tinyPngSlot() {
    // The cut leaves the 33 bytes of signature and IHDR, which still state 48x48, and 27 more. The
    // slot is therefore recognised as a PNG of that size but offers 60 bytes in all.
    IconImage image = test::pngImage(48, 48, test::testPattern(48, 48, 64));
    image.bytes.resize(60);
    return image;
}

class CliRepaint : public testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    test::TempDir dir;
    std::string original = (dir / "app.exe").string();
    std::string result = (dir / "app-new.exe").string();
    std::string picture = (dir / "picture.png").string();

    void SetUp() override {
        test::writeBytes(picture, test::pngImage(64, 64, test::testPattern(64, 64, 40, 5)).bytes);
        // The default program holds a 16-colour and a true-colour image, so one repaint covers
        // both ways of storing colours.
        write({test::dibImage(16, 16, 4, test::testPattern(16, 16, 15)),
               test::dibImage(32, 32, 32, test::testPattern(32, 32, 100))});
    }

    // Replaces the whole program at original, so a test calling this again drops the one from
    // SetUp.
    void write(const std::vector<IconImage>& images, const std::string& name = "MAINICON") {
        test::PeBuilder builder;
        builder.addIconGroup(name, images);
        // Data after the program's own contents, with a known length and value, so a test can
        // check that a repaint leaves the tail alone.
        builder.appendData(Bytes(500, 0x5A));
        test::writeBytes(original, builder.build());
    }
};

// A CheckSum that is set is made right for the new bytes on request, as write does it.
TEST_F(CliRepaint, FixChecksumGivesTheNewBytesTheirSum) {
    // Builds its own program because write() sets no CheckSum. The value is nonzero, so the field
    // counts as set.
    test::PeBuilder builder;
    builder.checkSum(0x1234);
    builder.addIconGroup("MAINICON", {test::dibImage(32, 32, 8, test::testPattern(32, 32, 100))});
    test::writeBytes(original, builder.build());
    const auto run = runCli({"repaint", original, result, picture, "--fix-checksum"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The notice goes to the error stream even though the command succeeds, so scripts reading the
    // output don't meet it.
    EXPECT_NE(run.err.find("orvistan-cli: --fix-checksum: CheckSum set to 0x"), std::string::npos)
        << run.err;
    // The sum is judged by a separate run of verify on the written file, not by what repaint says
    // about itself.
    const auto verify = runCli({"verify", original, result});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("Checksum: valid"), std::string::npos) << verify.out;
}

TEST_F(CliRepaint, WritesEveryImageAndSaysSo) {
    const Bytes before = readBytes(original);
    const auto run = runCli({"repaint", original, result, picture});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Group \"MAINICON\", 2 images\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Wrote " + result + ": 2 images repainted.\n"), std::string::npos);
    const Bytes after = readBytes(result);
    // Equal length shows that the images were replaced in place. It also has to hold before the
    // last 500 bytes of both files are compared below.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    EXPECT_TRUE(std::equal(after.end() - 500, after.end(), before.end() - 500));
}

TEST_F(CliRepaint, DryRunPrintsThePlanAndWritesNothing) {
    const auto run = runCli({"repaint", original, result, picture, "--dry-run"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The text is matched up to 0x, as the address depends on the builder's layout. The 296 bytes
    // are 40 header, 64 colour table, 128 pixels and 64 mask; the 4264 below are 40 + 4096 + 128.
    EXPECT_FALSE(std::filesystem::exists(result));
    // Each image: place, size, depth, length, source and how it is made.
    EXPECT_NE(run.out.find("  1: 16x16, 4 bits, 296 bytes at 0x"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<- " + picture + " (64x64), averaged down  "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" colours\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  2: 32x32, 32 bits, 4264 bytes at 0x"), std::string::npos);
    EXPECT_NE(run.out.find("true colour with alpha\n"), std::string::npos);
}

TEST_F(CliRepaint, JsonGivesThePlanToScripts) {
    // One image that fits and one that can't, so a single plan shows both outcomes.
    write({test::dibImage(16, 16, 4, test::testPattern(16, 16, 15)), tinyPngSlot()});
    const auto run = runCli({"repaint", original, result, picture, "--dry-run", "--json"});
    EXPECT_EQ(run.status, 1) << "a plan that does not fit fails the dry run too";
    const auto plan = nlohmann::json::parse(run.out);
    EXPECT_EQ(plan["status"], "planned");
    EXPECT_EQ(plan["written"], false);
    EXPECT_EQ(plan["groups"], nlohmann::json::array({"MAINICON"}));
    ASSERT_EQ(plan["images"].size(), 2u);
    const auto& first = plan["images"][0];
    // Images are numbered from 1, as in the text output, while source is an index from 0 into the
    // sources array checked below.
    EXPECT_EQ(first["index"], 1);
    EXPECT_EQ(first["width"], 16);
    EXPECT_EQ(first["depth"], 4);
    EXPECT_EQ(first["length"], 296);
    EXPECT_EQ(first["fits"], true);
    EXPECT_EQ(first["making"], "averaged-down");
    EXPECT_EQ(first["method"], "bitmap");
    EXPECT_EQ(first["source"], 0);
    EXPECT_EQ(plan["sources"][0]["path"], picture);
    const auto& second = plan["images"][1];
    EXPECT_EQ(second["png"], true);
    EXPECT_EQ(second["fits"], false);
    // The length is the room the slot has, the 60 bytes left by tinyPngSlot, not what the new
    // picture would need.
    EXPECT_EQ(second["length"], 60);
    EXPECT_FALSE(std::filesystem::exists(result));
}

TEST_F(CliRepaint, ImageThatDoesNotFitIsNamedAndNothingIsWritten) {
    write({test::dibImage(16, 16, 4, test::testPattern(16, 16, 15)), tinyPngSlot()});
    const auto run = runCli({"repaint", original, result, picture});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(result));
    // The whole text: the image, its size, the bytes it needs (the encoder's best) and has.
    const std::regex message(
        "orvistan-cli: image 2 of group \"MAINICON\" \\(48x48, PNG\\) does not fit: it needs "
        "[0-9]+ bytes, 60 are available\n"
        "orvistan-cli: 1 image does not fit; nothing was written \\(--skip-unfitting writes the "
        "rest\\)\n");
    EXPECT_TRUE(std::regex_match(run.err, message)) << run.err;

    const Bytes before = readBytes(original);
    // The refused run left no file, so the result read below comes from this run. Image 1 alone is
    // repainted, which is enough to make the bytes differ.
    const auto skipped = runCli({"repaint", original, result, picture, "--skip-unfitting"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_TRUE(std::regex_match(
        skipped.err,
        std::regex("orvistan-cli: image 2 of group \"MAINICON\" \\(48x48, PNG\\) does not fit: "
                   "it needs [0-9]+ bytes, 60 are available\n"
                   "orvistan-cli: 1 image that does not fit was kept as it was\n")))
        << skipped.err;
    const Bytes after = readBytes(result);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
}

TEST_F(CliRepaint, UnreadablePictureIsNamedOnceWithItsReason) {
    const std::string garbage = (dir / "notes.png").string();
    test::writeBytes(garbage, Bytes(64, 0x42));
    const auto run = runCli({"repaint", original, result, picture, garbage});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvistan-cli: cannot read picture " + garbage +
                           ": it is not a picture of a kind that can be read (PNG, JPEG, BMP, ICO, "
                           "SVG or SVGZ)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(result));
}

TEST_F(CliRepaint, ControlCharactersOfNamesAreEscaped) {
    // ESC followed by [2J would clear a terminal, and the line break could fake a line of output.
    // The name in the program must not act on the screen of whoever lists it.
    write({test::dibImage(16, 16, 8, test::testPattern(16, 16, 20))}, "EV\x1b[2JIL\nOK");
    const auto run = runCli({"repaint", original, result, picture, "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The doubled backslashes are C++ spelling: the output holds a visible \x1b and \n in place of
    // the two control characters.
    EXPECT_NE(run.out.find("Group \"EV\\x1b[2JIL\\nOK\""), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST_F(CliRepaint, ProgramWithoutIconGroupHasNoIconToRepaintInPlace) {
    test::PeBuilder builder;
    builder.addResource(test::rtRcData, 1, Bytes(64, 0x11));
    test::writeBytes(original, builder.build());
    const auto run = runCli({"repaint", original, result, picture});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              "orvistan-cli: " + original +
                  ": the program has no icon group, so it has no icon to repaint in place\n");
    // What growing would make of it is said too.
    EXPECT_NE(run.err.find("with --grow, the program gets an icon group with 16x16, 24x24, 32x32, "
                           "48x48, 256x256 in full colour, and the file grows by "),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(result));
}

// A group too small for the standard sizes is repainted in place, and the user hears that --grow
// would give it every size; one that gives them all hears nothing of it.
TEST_F(CliRepaint, InPlaceNamesGrowWhenSizesAreMissing) {
    test::PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::dibImage(16, 16, 4, test::testPattern(16, 16, 16))});
    test::writeBytes(original, builder.build());
    const auto small = runCli({"repaint", original, result, picture});
    ASSERT_EQ(small.status, 0) << small.err;
    EXPECT_NE(small.err.find("with --grow it gets every standard size"), std::string::npos)
        << small.err;
    const auto grown = runCli({"repaint", original, result, picture, "--grow"});
    ASSERT_EQ(grown.status, 0) << grown.err;
    const auto again = runCli({"repaint", result, result, picture});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("--grow"), std::string::npos) << again.err;
}

// A dry run into a folder that takes no new file plans all the same, and says the repaint would
// fail there.
TEST_F(CliRepaint, DryRunSaysWhenTheResultCouldNotBeWritten) {
    for (const auto& [target, reason] :
         {std::pair{(dir / "missing" / "new.exe").string(), std::string("does not exist")}}) {
        const auto run = runCli({"repaint", original, target, picture, "--dry-run"});
        EXPECT_EQ(run.status, 1) << run.err;
        // The plan is still printed in full; the status and the error text alone tell that writing
        // would fail.
        EXPECT_NE(run.out.find("Group \"MAINICON\""), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("the result " + target + " could not be written"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
    // The counterpart with a usable folder shows that the warning isn't given on every dry run.
    const auto writable = runCli({"repaint", original, result, picture, "--dry-run"});
    EXPECT_EQ(writable.status, 0) << writable.err;
    EXPECT_EQ(writable.err.find("could not be written"), std::string::npos);
}

// The plan as JSON: each run's bytes and what each image became; --keep-layout keeps the sizes.
TEST_F(CliRepaint, JsonShowsTheBudgetAndWhatEachImageBecame) {
    write({test::dibImage(16, 16, 4, test::testPattern(16, 16, 15)),
           test::dibImage(16, 16, 32, test::testPattern(16, 16, 100)),
           test::dibImage(32, 32, 32, test::testPattern(32, 32, 100)),
           test::dibImage(48, 48, 32, test::testPattern(48, 48, 100))});
    // Both passes are dry runs, so the second one plans from the same untouched program as the
    // first.
    for (const bool keep : {false, true}) {
        std::vector<std::string> args{"repaint", original, result, picture, "--dry-run", "--json"};
        if (keep)
            args.push_back("--keep-layout");
        const auto run = runCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto plan = nlohmann::json::parse(run.out);
        ASSERT_EQ(plan["budgets"].size(), 1u);
        EXPECT_GT(plan["budgets"][0]["length"], 0);
        // Whatever the images become, together they must fit the bytes the run already has.
        EXPECT_LE(plan["budgets"][0]["used"], plan["budgets"][0]["length"]);
        const auto& first = plan["images"][0]["became"];
        // The 4-bit image no desktop draws beside the 32-bit one becomes the missing 24x24, in
        // bytes the 48x48 one leaves as a PNG.
        EXPECT_EQ(first["resized"], !keep);
        // As a plain DIB a 24x24 image with 32 bits takes 40 + 2304 + 96 = 2440 bytes, far more
        // than the 296 of the 16x16 one it replaces, so the room has to come from another image.
        // With --keep-layout the size and depth stay at 16 and 4.
        EXPECT_EQ(first["width"], keep ? 16 : 24);
        EXPECT_EQ(first["depth"], keep ? 4 : 32);
    }
}

// Uses no fixture, as the arguments must be refused before any program is needed; a.exe doesn't
// exist here.
TEST(CliRepaintUsage, UsageErrorsExitTwo) {
    test::TempDir dir;
    // The first row spells out the type, from which the plain braced rows take theirs. The rows
    // lack all paths, lack the picture, or end in an option that can't be accepted as given.
    for (const auto& args : {std::vector<std::string>{"repaint"},
                             {"repaint", "a.exe", "b.exe"},
                             {"repaint", "a.exe", "b.exe", "p.png", "--colour"},
                             {"repaint", "a.exe", "b.exe", "p.png", "--group"}}) {
        const auto run = runCli(args);
        EXPECT_EQ(run.status, 2) << args.size() << run.err;
        EXPECT_NE(run.err.find("Try 'orvistan-cli --help'"), std::string::npos);
    }
    // Help that was asked for is a success and goes to the normal output, unlike the hint after a
    // usage error.
    const auto help = runCli({"repaint", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--skip-unfitting"), std::string::npos);
    EXPECT_NE(help.out.find("--keep-layout"), std::string::npos);
}

} // namespace
} // namespace orvistan
