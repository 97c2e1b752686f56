#include "iconblocks.h"
#include "runcli.h"

#include <gtest/gtest.h>

namespace orvistan {
namespace {

using test::block16;
using test::block32;
using test::concat;
using test::filler;
using test::runCli;
using test::writeFile;

TEST(CliScan, ListsEveryMatchAndWhatEachLabelReplaces) {
    test::TempDir dir;
    const auto program = (dir / "app.exe").string();
    // 32x32 images at offsets 0x10 and 0x400, a 16x16 one at 0x800.
    writeFile(program, concat({filler(0x10, 1), block32(0xA1), filler(0x400 - 0x10 - 744, 2),
                               block32(0xA2), filler(0x800 - 0x400 - 744, 3), block16(0xB1)}));
    const auto run = runCli({"scan", program});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("32x32 16-colour images (744 bytes): 2 found"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("at 0x00000010 (16)"), std::string::npos);
    EXPECT_NE(run.out.find("at 0x00000400 (1024)"), std::string::npos);
    EXPECT_NE(run.out.find("16x16 16-colour images (296 bytes): 1 found"), std::string::npos);
    const auto line = [&](const std::string& label) {
        const auto at = run.out.find("\n  " + label);
        return run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
    };
    EXPECT_NE(line("C++").find("32x32 0x00000010 (16) (first)"), std::string::npos) << line("C++");
    EXPECT_NE(line("Delphi").find("32x32 0x00000400 (1024) (last)"), std::string::npos);
    EXPECT_NE(line("Delphi").find("16x16 0x00000800 (2048) (last)"), std::string::npos);
}

TEST(CliScan, MissingFileIsReported) {
    test::TempDir dir;
    const auto run = runCli({"scan", (dir / "none.exe").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("none.exe"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.exe"));
}

} // namespace
} // namespace orvistan
