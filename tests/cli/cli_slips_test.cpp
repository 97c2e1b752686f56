#include "pebuilder.h"
#include "runcli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace orvistan {
namespace {

using test::runCli;

// What a slip on the command line (a word left out, two words swapped) must not do: destroy a
// file the user gave as an input, or pass for a success.
class CliSlips : public testing::Test {
protected:
    test::TempDir dir;
    std::string program = (dir / "app.exe").string();
    std::string icon = (dir / "new.ico").string();
    std::string picture = (dir / "new.png").string();

    void SetUp() override {
        test::PeBuilder builder;
        builder.addIconGroup("MAINICON",
                             {test::dibImage(16, 16, 4, test::testPattern(16, 16, 15)),
                              test::dibImage(32, 32, 32, test::testPattern(32, 32, 100))});
        test::writeBytes(program, builder.build());
        test::writeBytes(icon,
                         test::icoFile({test::dibImage(32, 32, 4, test::testPattern(32, 32, 15)),
                                        test::dibImage(16, 16, 4, test::testPattern(16, 16, 9))}));
        test::writeBytes(picture, test::pngImage(64, 64, test::testPattern(64, 64, 40)).bytes);
    }

    std::map<std::string, ByteString> inputs() const {
        std::map<std::string, ByteString> bytes;
        for (const auto& path : {program, icon, picture})
            bytes[path] = test::readFile(path);
        return bytes;
    }
};

struct Slip {
    const char* name;
    // The words after orvistan-cli, given the program, the icon file and the picture.
    std::function<std::vector<std::string>(const std::string&, const std::string&,
                                           const std::string&)>
        words;
    int status;
    // The whole of standard error, with the paths written as {program}, {icon}, {picture}.
    std::string err;
};

class CommandSlip : public CliSlips, public testing::WithParamInterface<Slip> {};

std::string filled(std::string text, const std::map<std::string, std::string>& names) {
    for (const auto& [key, value] : names)
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    return text;
}

TEST_P(CommandSlip, IsRefusedAndEveryInputKept) {
    const auto before = inputs();
    const auto run = runCli(GetParam().words(program, icon, picture));
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.err, filled(GetParam().err,
                              {{"{program}", program}, {"{icon}", icon}, {"{picture}", picture}}));
    EXPECT_EQ(inputs(), before);
}

const std::string tryHelp = "\nTry 'orvistan-cli --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Slips, CommandSlip,
    testing::Values(
        // The help's "--ico N OUT.ico" read with PROGRAM last: the icon file is read as the
        // program and the program taken for OUT.
        Slip{"iconsOutNamingAnotherProgram",
             [](auto& p, auto& i, auto&) {
                 return std::vector<std::string>{"icons", "--ico", "0", i, p};
             },
             1,
             "orvistan-cli: cannot write {program}: it holds a Windows program, and an icon is "
             "never saved over one\n"},
        Slip{"iconsOutNamingTheProgram",
             [](auto& p, auto&, auto&) {
                 return std::vector<std::string>{"icons", p, "--png", "0", p};
             },
             1, "orvistan-cli: cannot write {program}: it is the program the icon is read from\n"},
        // RESULT forgotten: the first picture takes its place.
        Slip{"repaintResultForgotten",
             [](auto& p, auto& i, auto& c) {
                 return std::vector<std::string>{"repaint", p, c, i};
             },
             2,
             "orvistan-cli: the result {picture} holds a picture, which writing the program "
             "there would destroy; RESULT comes after ORIGINAL" +
                 tryHelp},
        Slip{"writeResultIsTheIconFile",
             [](auto& p, auto& i, auto&) {
                 return std::vector<std::string>{"write", p, i, "--icon32", i, "--last-operation",
                                                 "C++"};
             },
             2,
             "orvistan-cli: the result {icon} is also given as an input ({icon}); writing it "
             "would destroy that input" +
                 tryHelp},
        // A value left out: the next option is not taken for it, and so not lost.
        Slip{"repaintGroupWithoutItsName",
             [](auto& p, auto&, auto& c) {
                 return std::vector<std::string>{"repaint", p, p, c, "--group", "--dry-run"};
             },
             2, "orvistan-cli: option --group needs a value" + tryHelp},
        Slip{"writeIconWithoutItsFile",
             [](auto& p, auto&, auto&) {
                 return std::vector<std::string>{
                     "write", p, p, "--icon32", "--fix-checksum", "--last-operation", "C++"};
             },
             2, "orvistan-cli: option --icon32 needs a value" + tryHelp}),
    [](const auto& row) { return std::string(row.param.name); });

// A dry run that grows says, as one in place does, when the result could not be written.
TEST_F(CliSlips, GrowingDryRunSaysTheResultCannotBeWritten) {
    const std::string result = (dir / "missing" / "app-new.exe").string();
    const auto run = runCli({"repaint", program, result, picture, "--grow", "--dry-run"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvistan-cli: the result " + result + " could not be written: its folder " +
                           (dir / "missing").string() + " does not exist\n");
    EXPECT_NE(run.out.find("grows"), std::string::npos) << run.out;
}

// A report that cannot be written out is no success.
TEST_F(CliSlips, AReportOnAFullDiskIsAFailure) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::string err = (dir / "err").string();
    const std::string command = test::quoted(ORVISTAN_CLI) + " scan --json " +
                                test::quoted(program) + " >/dev/full 2>" + test::quoted(err);
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_EQ(test::slurp(err).rfind("orvistan-cli: cannot write standard output: ", 0), 0u)
        << test::slurp(err);
}

// The last operation chosen from a program that is not there says it is not there.
TEST_F(CliSlips, AMissingProgramIsSaidMissingWhenItsLastOperationIsChosen) {
    const std::string missing = (dir / "missing.exe").string();
    const auto run = runCli({"write", missing, (dir / "out.exe").string(), "--icon32", icon,
                             "--last-operation", "auto"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvistan-cli: cannot read " + missing + ": No such file or directory\n");
}

} // namespace
} // namespace orvistan
