#include "iconblocks.h"
#include "pebuilder.h"
#include "runcli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvistan {
namespace {

using test::runCli;

// A program whose desktop group holds a 16-colour 32x32 image, and maybe a 32-bit one beside it
// that the desktop draws instead; an icon file with a new 16-colour 32x32 image.
class CliScripts : public testing::Test {
protected:
    test::TempDir dir;
    std::string original = (dir / "app.exe").string();
    std::string result = (dir / "app-new.exe").string();
    std::string icon32 = (dir / "big.ico").string();

    void writeProgram(bool withTrueColour) {
        std::vector<test::IconImage> images = {
            test::dibImage(32, 32, 4, test::testPattern(32, 32, 16))};
        if (withTrueColour)
            images.push_back(test::dibImage(32, 32, 32, test::testPattern(32, 32, 100)));
        test::PeBuilder builder;
        builder.addIconGroup("MAINICON", images);
        test::writeFile(original, builder.build());
    }

    void SetUp() override {
        writeProgram(false);
        test::writeFile(icon32, test::icoFile({test::block32(0x32)}));
    }
};

// Without --last-operation the write chooses as auto does; only a result whose desktop icon is
// drawn from other images is warned about, and the warning names repaint.
TEST_F(CliScripts, WriteChoosesAutomaticallyAndNamesRepaintWhenNothingShows) {
    for (const bool trueColour : {false, true}) {
        writeProgram(trueColour);
        const auto run = runCli({"write", original, result, "--icon32", icon32});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("--last-operation auto: 32x32 uses"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("orvistan-cli repaint " + original + " " + result) !=
                      std::string::npos,
                  trueColour)
            << run.err;
    }
}

// --quiet: a command that did its work prints nothing at all; one that failed still says why.
TEST_F(CliScripts, QuietSaysNothingUnlessTheCommandFails) {
    writeProgram(true);
    const std::vector<std::vector<std::string>> succeeding = {
        {"write", original, result, "--icon32", icon32, "--quiet"},
        {"verify", original, result, "-q"},
        {"scan", original, "--quiet"},
        {"icons", original, "--quiet"},
    };
    for (const auto& args : succeeding) {
        const auto run = runCli(args);
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err, "") << args[0];
    }
    const std::string missing = (dir / "missing.exe").string();
    const auto failing = runCli({"write", missing, result, "--icon32", icon32, "--quiet"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_NE(failing.err.find("cannot read " + missing), std::string::npos) << failing.err;
    const auto usage = runCli({"write", original, result, "--quiet"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--icon32"), std::string::npos) << usage.err;
}

// write and verify speak JSON with repaint's "status" and "message", also when they fail and
// when --quiet silences the rest.
TEST_F(CliScripts, WriteAndVerifyGiveStatusAndMessageAsJson) {
    writeProgram(true);
    const auto write = runCli({"write", original, result, "--icon32", icon32, "--json", "-q"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(write.err, "");
    const auto written = nlohmann::json::parse(write.out);
    EXPECT_EQ(written["status"], "written");
    EXPECT_EQ(written["written"], true);
    EXPECT_FALSE(written.contains("message"));
    EXPECT_EQ(written["labels"]["32x32"], "ASPack");
    EXPECT_TRUE(written["labels"]["16x16"].is_null());
    ASSERT_EQ(written["warnings"].size(), 1u);

    const auto verify = runCli({"verify", original, result, "--json"});
    ASSERT_EQ(verify.status, 0) << verify.err;
    const auto verified = nlohmann::json::parse(verify.out);
    EXPECT_EQ(verified["status"], "ok");
    EXPECT_EQ(verified["grown"], false);
    EXPECT_GT(verified["changedBytes"].get<int>(), 0);

    // A byte outside every image makes the check fail.
    auto bytes = test::readFile(result);
    bytes[2] = static_cast<decltype(bytes)::value_type>(bytes[2] ^ 0xFF);
    test::writeFile(result, bytes);
    const auto differs = runCli({"verify", original, result, "--json"});
    EXPECT_EQ(differs.status, 1);
    const auto failed = nlohmann::json::parse(differs.out);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["message"], "more than image blocks changed");

    const std::string missing = (dir / "missing.exe").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"write", missing, result, "--icon32", icon32, "--json"},
             {"verify", original, missing, "--json"}}) {
        const auto run = runCli(args);
        EXPECT_EQ(run.status, 1) << args[0];
        const auto out = nlohmann::json::parse(run.out);
        EXPECT_EQ(out["status"], "file-failure") << args[0];
        EXPECT_EQ(out["message"], "cannot read " + missing + ": No such file or directory")
            << args[0];
    }
}

} // namespace
} // namespace orvistan
