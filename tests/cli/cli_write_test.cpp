#include "iconblocks.h"
#include "runcli.h"

#include <gtest/gtest.h>

namespace orvistan {
namespace {

using test::block16;
using test::block32;
using test::concat;
using test::filler;
using test::icoFile;
using test::readFile;
using test::runCli;
using test::writeFile;

class CliWrite : public testing::Test {
protected:
    test::TempDir dir;
    const ByteString head = filler(512, 0x4D), middle = filler(100, 0), tail = filler(64, 0xCC);
    const ByteString program = concat({head, block32(0xA1), middle, block16(0xB1), tail});
    std::string original = (dir / "app.exe").string();
    std::string result = (dir / "app-new.exe").string();
    std::string icon32 = (dir / "big.ico").string();
    std::string icon16 = (dir / "small.ico").string();

    void SetUp() override {
        writeFile(original, program);
        writeFile(icon32, icoFile({block32(0x32)}));
        writeFile(icon16, icoFile({block16(0x16)}));
    }
};

TEST_F(CliWrite, BothIconsReplaceExactlyTheirBlocks) {
    const auto run = runCli({"write", original, result, "--icon32", icon32, "--icon16=" + icon16,
                             "--last-operation", "visual basic"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(result), concat({head, block32(0x32), middle, block16(0x16), tail}));
    EXPECT_EQ(readFile(original), program);
}

TEST_F(CliWrite, SixteenOnlyNeedsNoThirtyTwoIcon) {
    const auto run =
        runCli({"write", original, result, "--icon16", icon16, "--last-operation", "C++"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(result), concat({head, block32(0xA1), middle, block16(0x16), tail}));
}

TEST_F(CliWrite, MessagesGoToStandardErrorWordForWord) {
    writeFile(icon32, icoFile({block16(0x01)}));
    const auto run = runCli({"write", original, result, "--icon32", icon32, "--icon16", icon16,
                             "--last-operation", "Delphi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Invalid icon file.\n");
    // The 16x16 image still lands, in the original program's copy.
    EXPECT_EQ(readFile(result), concat({head, block32(0xA1), middle, block16(0x16), tail}));
}

TEST_F(CliWrite, FileThatIsNoIconFailsTheSlotTest) {
    writeFile(icon32, block32(0x32)); // the image alone, without an icon directory
    const auto run =
        runCli({"write", original, result, "--icon32", icon32, "--last-operation", "ASPack"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Invalid icon file. 32x32x16 icons only.\n");
    EXPECT_FALSE(std::filesystem::exists(result));
}

TEST_F(CliWrite, MissingIconFileIsNamedBeforeTheSlotMessage) {
    const std::string missing = (dir / "gone.ico").string();
    const auto run =
        runCli({"write", original, result, "--icon32", missing, "--last-operation", "C++"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "orvistan-cli: cannot read " + missing +
                  ": No such file or directory\nInvalid icon file. 32x32x16 icons only.\n");
    EXPECT_FALSE(std::filesystem::exists(result));
}

TEST_F(CliWrite, CutShortIconIsPaddedWithZeros) {
    ByteString cut = icoFile({block32(0x32)});
    cut.resize(cut.size() - 40);
    writeFile(icon32, cut);
    const auto run =
        runCli({"write", original, result, "--icon32", icon32, "--last-operation", "NeoLite"});
    EXPECT_EQ(run.status, 0) << run.err;
    ByteString padded = block32(0x32);
    std::fill(padded.end() - 40, padded.end(), 0);
    EXPECT_EQ(readFile(result), concat({head, padded, middle, block16(0xB1), tail}));
}

TEST_F(CliWrite, UnwritableResultNamesTheFileAndReason) {
    const std::string bad = (dir / "nowhere" / "x.exe").string();
    const auto run =
        runCli({"write", original, bad, "--icon32", icon32, "--last-operation", "C++"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(bad), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class CliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, ExitsTwoAndSaysWhy) {
    const auto run = runCli(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().mentions), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CliUsage,
    testing::Values(
        UsageCase{"no_command", {}, "Usage:"},
        UsageCase{"unknown_command", {"paint"}, "unknown command 'paint'"},
        UsageCase{"unknown_label",
                  {"write", "a.exe", "b.exe", "--icon32", "i.ico", "--last-operation", "UPX"},
                  "ASPack, Assembly, C++, Delphi, NeoLite, Visual Basic"},
        UsageCase{
            "missing_label", {"write", "a.exe", "b.exe", "--icon32", "i.ico"}, "--last-operation"},
        UsageCase{"no_icon", {"write", "a.exe", "b.exe", "--last-operation", "C++"}, "--icon32"},
        UsageCase{"missing_result",
                  {"write", "a.exe", "--icon32", "i.ico", "--last-operation", "C++"},
                  "RESULT"},
        UsageCase{"unknown_option", {"write", "a.exe", "b.exe", "--icon64", "x"}, "--icon64"},
        UsageCase{
            "option_without_value", {"write", "a.exe", "b.exe", "--icon32"}, "needs a value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliInfo, HelpAndVersion) {
    const auto help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("write ORIGINAL RESULT [--icon32 FILE.ico]"), std::string::npos);
    const auto version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("orvistan-cli ", 0), 0u);
    const auto writeHelp = runCli({"write", "--help"});
    EXPECT_EQ(writeHelp.status, 0);
    EXPECT_NE(writeHelp.out.find("--last-operation LABEL"), std::string::npos);
}

} // namespace
} // namespace orvistan
