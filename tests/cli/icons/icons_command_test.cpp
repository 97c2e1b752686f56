#include "pebuilder.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvistan::test {
namespace {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the real orvistan-cli with the arguments (quoted for the shell) in a temp folder.
CliRun cli(const TempDir& dir, const std::vector<std::string>& args) {
    std::string command = "'" ORVISTAN_CLI "'";
    for (const auto& arg : args)
        command += " '" + arg + "'";
    command += " >'" + (dir / "stdout").string() + "' 2>'" + (dir / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    CliRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(dir / "stdout");
    run.err = slurp(dir / "stderr");
    return run;
}

class IconsCommand : public testing::Test {
protected:
    void SetUp() override {
        PeBuilder builder(true);
        builder.addIconGroup(3, {dibImage(16, 16, 4, testPattern(16, 16, 15)),
                                 dibImage(32, 32, 8, testPattern(32, 32, 100))});
        builder.addIconGroup("MAINICON", {pngImage(48, 48, testPattern(48, 48, 30))});
        builder.addResource(rtRcData, 1, icoFile({dibImage(32, 32, 1, testPattern(32, 32, 1))}));
        writeBytes(program, builder.build());
    }

    TempDir dir;
    std::filesystem::path program = dir / "program.exe";
};

TEST_F(IconsCommand, ListsEachGroupWithItsChosenImage) {
    const CliRun run = cli(dir, {"icons", program.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "2 icons\n0 MAINICON 48x48, 32 bpp, png\n1 #3 32x32, 8 bpp\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(IconsCommand, AnIconFileIsOneIcon) {
    writeBytes(dir / "a.ico", icoFile({dibImage(16, 16, 24, testPattern(16, 16, 40)),
                                       dibImage(32, 32, 4, testPattern(32, 32, 15))}));
    const CliRun run = cli(dir, {"icons", (dir / "a.ico").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "1 icons\n0 - 32x32, 4 bpp\n");
}

TEST_F(IconsCommand, ADamagedResourceDirectoryListsNoIconsAndSaysWhy) {
    ByteString bytes = PeBuilder(false).rawResourceSection(ByteString(16, 0)).build();
    put16le(bytes,
            PeBuilder(false).rawResourceSection(ByteString(16, 0)).layout().resourceOffset + 14, 1);
    writeBytes(dir / "damaged.exe", bytes);
    const CliRun run = cli(dir, {"icons", (dir / "damaged.exe").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0 icons\n");
    EXPECT_NE(run.err.find("damaged.exe: the resource directory points outside the file"),
              std::string::npos)
        << run.err;
}

TEST_F(IconsCommand, WritesTheChosenIconAsPng) {
    const auto out = dir / "icon.png";
    const CliRun run = cli(dir, {"icons", program.string(), "--png", "1", out.string()});
#ifdef ORVISTAN_PNG_EXPORT
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string png = slurp(out);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8)); // 32 x 32
#else
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("this build has no PNG export"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
#endif
}

TEST_F(IconsCommand, WritesTheWholeGroupAsIco) {
    // Icon 1 is group #3: both its images, byte for byte, as an .ico file would hold them.
    const auto out = dir / "old.ico";
    const CliRun run = cli(dir, {"icons", program.string(), "--ico", "1", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const ByteString expected = icoFile({dibImage(16, 16, 4, testPattern(16, 16, 15)),
                                         dibImage(32, 32, 8, testPattern(32, 32, 100))});
    EXPECT_EQ(slurp(out), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(cli(dir, {"icons", out.string()}).out, "1 icons\n0 - 32x32, 8 bpp\n");

    const CliRun png = cli(dir, {"icons", program.string(), "--ico", "0", out.string()});
    ASSERT_EQ(png.status, 0) << png.err;
    const ByteString onlyPng = icoFile({pngImage(48, 48, testPattern(48, 48, 30))});
    EXPECT_EQ(slurp(out), std::string(onlyPng.begin(), onlyPng.end()));
}

TEST_F(IconsCommand, AnExistingOutputIsReplacedNotWrittenInPlace) {
    // A second name for the old file keeps the old bytes: the new file is written beside it and
    // renamed over it, so a failure on the way leaves the old one whole.
    std::vector<std::vector<std::string>> runs{{"--ico", "1"}};
#ifdef ORVISTAN_PNG_EXPORT
    runs.push_back({"--png", "1"});
#endif
    for (const auto& option : runs) {
        const auto out = dir / "out.bin";
        const auto twin = dir / "twin.bin";
        writeBytes(out, {'o', 'l', 'd'});
        std::filesystem::remove(twin);
        std::filesystem::create_hard_link(out, twin);
        const CliRun run =
            cli(dir, {"icons", program.string(), option[0], option[1], out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(slurp(twin), "old") << option[0];
        EXPECT_GT(slurp(out).size(), 22u) << option[0];
    }
}

TEST_F(IconsCommand, AnOutputThatCannotBeWrittenIsReported) {
    std::vector<std::string> options{"--ico"};
#ifdef ORVISTAN_PNG_EXPORT
    options.push_back("--png");
#endif
    for (const auto& option : options) {
        const auto out = dir / "no such folder" / "out.bin";
        const CliRun run = cli(dir, {"icons", program.string(), option, "1", out.string()});
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.err,
                  "orvistan-cli: cannot write " + out.string() + ": No such file or directory\n")
            << option;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Another user replaces a file that root owns in a folder open to all: the export is written, and
// the owner that could not be kept is said, as every command that replaces a file says it.
TEST_F(IconsCommand, AnOwnerThatCannotBeKeptIsSaid) {
    if (::geteuid() != 0 || std::system("setpriv --help >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(program, std::filesystem::perms::all);
    std::vector<std::string> options{"--ico"};
#ifdef ORVISTAN_PNG_EXPORT
    options.push_back("--png");
#endif
    for (const auto& option : options) {
        const auto out = dir / "shared.out";
        writeBytes(out, {'o', 'l', 'd'});
        ASSERT_EQ(::chown(out.c_str(), 0, 0), 0);
        std::filesystem::permissions(out, std::filesystem::perms::all);
        const std::string command =
            "setpriv --reuid=4242 --regid=4242 --clear-groups '" ORVISTAN_CLI "' icons '" +
            program.string() + "' " + option + " 0 '" + out.string() + "' >/dev/null 2>'" +
            (dir / "stderr").string() + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 0) << option << slurp(dir / "stderr");
        EXPECT_EQ(slurp(dir / "stderr"),
                  "orvistan-cli: The owner of " + out.string() +
                      " could not be kept: it now belongs to 4242.\norvistan-cli: The group of " +
                      out.string() + " could not be kept: it now belongs to group 4242.\n")
            << option;
        EXPECT_GT(slurp(out).size(), 22u) << option;
    }
}

// Runs orvistan-cli with a fresh tmpfs mounted (with mountOptions) on dir/"mnt" and filled, in a
// mount namespace of its own; nullopt where the system does not allow that (not root).
std::optional<CliRun> cliOnTmpfs(const TempDir& dir, const std::string& mountOptions,
                                 const std::vector<std::string>& args) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        return std::nullopt;
    std::filesystem::create_directory(dir / "mnt");
    std::string command = "'" ORVISTAN_CLI "'";
    for (const auto& arg : args)
        command += " '" + arg + "'";
    // A filesystem that may be written is filled up first.
    const std::string mnt = "'" + (dir / "mnt").string() + "'";
    const std::string script = "mount -t tmpfs -o " + mountOptions + " tmpfs " + mnt + " && " +
                               "{ head -c 65536 /dev/zero >" + mnt + "/fill 2>/dev/null; " +
                               command + "; }";
    const int raw =
        std::system(("unshare -m sh -c \"" + script + "\" >'" + (dir / "stdout").string() +
                     "' 2>'" + (dir / "stderr").string() + "'")
                        .c_str());
    CliRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = slurp(dir / "stdout");
    run.err = slurp(dir / "stderr");
    return run;
}

TEST_F(IconsCommand, AReadOnlyFilesystemOrAFullDiskIsSaidAsSuch) {
    struct Case {
        const char* mountOptions;
        const char* reason;
    };
    std::vector<std::string> options{"--ico"};
#ifdef ORVISTAN_PNG_EXPORT
    options.push_back("--png");
#endif
    for (const Case& c :
         {Case{"ro", "Read-only file system"}, Case{"size=4k", "No space left on device"}}) {
        for (const auto& option : options) {
            const auto out = dir / "mnt" / "out.bin";
            const auto run = cliOnTmpfs(dir, c.mountOptions,
                                        {"icons", program.string(), option, "0", out.string()});
            if (!run)
                GTEST_SKIP() << "no mount namespace for this user";
            EXPECT_EQ(run->status, 1) << option << " " << c.mountOptions << run->err;
            EXPECT_NE(run->err.find(c.reason), std::string::npos) << run->err;
        }
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> args; // "PROGRAM" stands for the test program
    int status;
    const char* message;
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

class IconsCommandRefuses : public IconsCommand, public testing::WithParamInterface<Refusal> {};

TEST_P(IconsCommandRefuses, WithItsStatusAndMessage) {
    writeBytes(dir / "notes.txt", {'h', 'e', 'l', 'l', 'o'});
    std::vector<std::string> args{"icons"};
    for (const auto& arg : GetParam().args)
        args.push_back(arg == "PROGRAM"   ? program.string()
                       : arg == "TEXT"    ? (dir / "notes.txt").string()
                       : arg == "MISSING" ? (dir / "missing.exe").string()
                                          : arg);
    const CliRun run = cli(dir, args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IconsCommandRefuses,
    testing::Values(
        Refusal{"not_a_program", {"TEXT"}, 1, "notes.txt: not a program or icon file"},
        Refusal{"missing_file", {"MISSING"}, 1, "missing.exe: No such file or directory"},
        Refusal{"no_program", {}, 2, "missing arguments"},
        Refusal{"two_programs", {"PROGRAM", "PROGRAM"}, 2, "too many arguments"},
        Refusal{"png_without_output", {"PROGRAM", "--png", "0"}, 2, "missing arguments"},
        Refusal{"png_index_not_a_number",
                {"PROGRAM", "--png", "x1", "o.png"},
                2,
                "--png needs an icon number"},
        Refusal{"png_index_negative",
                {"PROGRAM", "--png", "-1", "o.png"},
                2,
                "--png needs an icon number"},
        Refusal{"png_without_its_number", {"PROGRAM", "--png"}, 2, "option --png needs a value"},
        Refusal{"png_given_twice",
                {"PROGRAM", "--png", "0", "--png", "1", "o.png"},
                2,
                "option --png given twice"},
        Refusal{"unknown_option", {"PROGRAM", "--icon", "0"}, 2, "unknown option '--icon'"},
        Refusal{"ico_without_output", {"PROGRAM", "--ico", "0"}, 2, "missing arguments"},
        Refusal{"ico_index_not_a_number",
                {"PROGRAM", "--ico", "one", "o.ico"},
                2,
                "--ico needs an icon number"},
        Refusal{"png_and_ico_together",
                {"PROGRAM", "--png", "0", "--ico", "0", "o.ico"},
                2,
                "--png and --ico cannot be given together"},
        Refusal{"ico_index_past_the_last",
                {"PROGRAM", "--ico", "2", "o.ico"},
                1,
                "there is no icon 2 (it has 2)"},
#ifdef ORVISTAN_PNG_EXPORT
        Refusal{"png_index_past_the_last",
                {"PROGRAM", "--png", "2", "o.png"},
                1,
                "there is no icon 2 (it has 2)"}),
#else
        Refusal{"png_in_a_build_without_qt",
                {"PROGRAM", "--png", "0", "o.png"},
                1,
                "this build has no PNG export"}),
#endif
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan::test
