#include "analysis/scanreport.h"
#include "iconblocks.h"
#include "pe/iconkind.h"
#include "pebuilder.h"
#include "runcli.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvistan {
namespace {

using test::block16;
using test::block32;
using test::concat;
using test::filler;
using test::runCli;
using test::writeFile;

TEST(CliScan, AFileOfNothingButSignaturesListsTheFirstMatchesTheCountAndTheLast) {
    test::TempDir dir;
    const auto program = (dir / "signatures.bin").string();
    // 200 signatures back to back: a match every 20 bytes, the last at 0xf8c.
    const auto& signature = pe::iconKinds()[0].signature;
    ByteString bytes;
    for (std::size_t i = 0; i < 200; ++i)
        bytes.insert(bytes.end(), signature.begin(), signature.end());
    ASSERT_EQ(signature.size(), 20u);
    static_assert(analysis::ScanReport::listedHits == 64);
    writeFile(program, bytes);

    const auto run = runCli({"scan", program});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto from = run.out.find("32x32 16-colour images (744 bytes): 200 found\n");
    ASSERT_NE(from, std::string::npos) << run.out;
    const auto list = run.out.substr(from, run.out.find("\n\n", from) - from);
    std::size_t lines = 0;
    for (auto at = list.find("\n  at "); at != std::string::npos; at = list.find("\n  at ", at + 1))
        ++lines;
    EXPECT_EQ(lines, analysis::ScanReport::listedHits + 1) << list;
    EXPECT_NE(list.find("\n  at 0x000004ec (1260)  not a PE file\n  and 136 more; the last "
                        "of them:\n  at 0x00000f8c (3980)  "),
              std::string::npos)
        << list;
    const auto delphi = run.out.find("\n  Delphi");
    EXPECT_NE(run.out.substr(delphi, 80).find("32x32 0x00000f8c (3980) (last)"), std::string::npos)
        << run.out.substr(delphi, 80);

    const auto json = runCli({"scan", program, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto kind = nlohmann::json::parse(json.out)["kinds"][0];
    EXPECT_EQ(kind["count"], 200u);
    ASSERT_EQ(kind["hits"].size(), analysis::ScanReport::listedHits + 1);
    EXPECT_EQ(kind["hits"][0]["offset"], 0u);
    EXPECT_EQ(kind["hits"][analysis::ScanReport::listedHits - 1]["offset"], 0x4ecu);
    EXPECT_EQ(kind["hits"][analysis::ScanReport::listedHits]["offset"], 0xf8cu);
}

// The fillers are sized so that the images start at the stated offsets: 0x400 - 0x10 - 744 = 264
// bytes follow the first image and 0x800 - 0x400 - 744 = 280 the second.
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
    // Returns the output line that begins with the label, without its newlines. For an absent
    // label, at is npos and at + 1 wraps to 0, so the first line of the output comes back and the
    // expectation fails with that line shown.
    const auto line = [&](const std::string& label) {
        const auto at = run.out.find("\n  " + label);
        return run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
    };
    // Two images of one size are needed here: with a single one, the first match and the last
    // would be the same and the labels could not be told apart.
    EXPECT_NE(line("C++").find("32x32 0x00000010 (16) (first)"), std::string::npos) << line("C++");
    EXPECT_NE(line("Delphi").find("32x32 0x00000400 (1024) (last)"), std::string::npos);
    EXPECT_NE(line("Delphi").find("16x16 0x00000800 (2048) (last)"), std::string::npos);
}

TEST(CliScan, MissingFileIsReported) {
    test::TempDir dir;
    const auto run = runCli({"scan", (dir / "none.exe").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("none.exe"), std::string::npos);
    // A scan only reads, so asking for a missing program must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.exe"));
}

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// The lines of a command's output that start with text.
std::size_t linesStartingWith(const std::string& out, const std::string& text) {
    std::size_t count = 0;
    // A newline at the very end opens no further line, because at then equals the size and the
    // loop stops: "a\nb\n" has two lines.
    for (std::size_t at = 0; at < out.size();) {
        const auto end = out.find('\n', at);
        // compare cuts its range at the end of out, so a last line shorter than text counts as
        // unequal and is no error.
        if (out.compare(at, text.size(), text) == 0)
            ++count;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return count;
}

// The group name comes from the program under examination, so it may hold anything. This one has a
// newline followed by words that look like a verdict, and the escape sequence that erases a
// terminal line. The three commands have to print both as visible characters.
TEST(CliText, AGroupNameCannotForgeALineOrReachTheTerminalRaw) {
    test::TempDir dir;
    const std::string name = "EVIL\nOK: only image blocks changed.\x1b[2K";
    test::PeBuilder builder;
    builder.addIconGroup(name, {test::dibImage(32, 32, 4, test::testPattern(32, 32, 16))});
    auto bytes = builder.build();
    const auto original = (dir / "app.exe").string();
    const auto damaged = (dir / "damaged.exe").string();
    test::writeBytes(original, bytes);
    // Flipping all the bits of one byte is sure to change it, whatever it held, so verify has a
    // difference to report.
    bytes[bytes.size() / 2] ^= 0xff;
    test::writeBytes(damaged, bytes);

    // The doubled backslashes make these plain characters: a backslash and an n where the name has
    // a newline, and a backslash and x1b where it has the escape byte.
    const std::string shown = "EVIL\\nOK: only image blocks changed.\\x1b[2K";
    const auto verify = runCli({"verify", original, damaged});
    EXPECT_EQ(verify.status, 1);
    // A raw newline would put the name's second half at the start of a line and make this count 1.
    EXPECT_EQ(linesStartingWith(verify.out, "OK:"), 0u) << verify.out;
    EXPECT_EQ(linesStartingWith(verify.out, "FAILED:"), 1u) << verify.out;
    EXPECT_NE(verify.out.find("group \"" + shown + "\""), std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.find('\x1b'), std::string::npos);

    const auto scan = runCli({"scan", original});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(linesStartingWith(scan.out, "OK:"), 0u) << scan.out;
    EXPECT_NE(scan.out.find(shown), std::string::npos) << scan.out;
    EXPECT_EQ(scan.out.find('\x1b'), std::string::npos);

    const auto icons = runCli({"icons", original});
    EXPECT_EQ(icons.status, 0) << icons.err;
    // The whole output is compared, so the name has to stay within the one line of its icon.
    EXPECT_EQ(icons.out, "1 icons\n0 " + shown + " 32x32, 4 bpp\n");
}

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// Runs orvistan-cli as a user without privileges when the tests run as root, so that permission
// bits are obeyed.
test::CliRun runUnprivileged(const std::vector<std::string>& args) {
    // A user other than root is already held to the permission bits, so nothing has to be dropped.
    if (::geteuid() != 0)
        return runCli(args);
    test::TempDir capture;
    std::filesystem::permissions(capture.path(), std::filesystem::perms::all);
    // As root this needs setpriv on the path, and user 65534 must be able to reach and run
    // ORVISTAN_CLI. The shell opens the two capture files itself, before setpriv changes the user.
    std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups " + test::quoted(ORVISTAN_CLI);
    for (const auto& arg : args)
        command += " " + test::quoted(arg);
    command += " >" + test::quoted((capture / "out").string()) + " 2>" +
               test::quoted((capture / "err").string());
    const int raw = std::system(command.c_str());
    // std::system gives a wait status, not an exit code, so it has to be unpacked. A shell ended
    // by a signal gives -1, which matches no status expected here.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::slurp(capture / "out"),
            test::slurp(capture / "err")};
}

// One way in which a path cannot be read, with the system's error text for it, compared word for
// word. make is a plain function pointer, so a row can only use a lambda that captures nothing.
struct Unreadable {
    const char* name;
    std::string reason;
    // Makes the path under dir that cannot be read.
    std::filesystem::path (*make)(const std::filesystem::path& dir);
};

// GoogleTest finds this through the type's namespace and prints the row's name in a failure
// message in place of its raw bytes.
void PrintTo(const Unreadable& row, std::ostream* out) {
    *out << row.name;
}

class CliRead : public testing::TestWithParam<Unreadable> {};

// The opened permissions let the unprivileged user pass through the folder and read good.exe,
// which leaves the bad path as the one cause of failure. verify gets the bad path in either
// position and has to name it both times.
TEST_P(CliRead, EachCommandGivesTheSystemsOwnReason) {
    test::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const auto bad = GetParam().make(dir.path()).string();
    const auto good = (dir / "good.exe").string();
    test::writeBytes(good, test::PeBuilder().build());
    std::filesystem::permissions(good, std::filesystem::perms::all);
    // Compared with the whole of standard error, so an extra message or different wording from one
    // command fails too.
    const std::string expected =
        "orvistan-cli: cannot read " + bad + ": " + GetParam().reason + "\n";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"scan", bad}, {"icons", bad}, {"verify", bad, good}, {"verify", good, bad}}) {
        const auto run = runUnprivileged(args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_EQ(run.err, expected) << args[0];
    }
    std::error_code ignored; // so that the folder can be removed
    // Only one row makes the closed folder. The overload with an error code lets the other rows
    // pass here, where the plain one would throw.
    std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_all, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CliRead,
    testing::Values(Unreadable{"missing", "No such file or directory",
                               [](const std::filesystem::path& dir) { return dir / "none.exe"; }},
                    Unreadable{"symlink_loop", "Too many levels of symbolic links",
                               [](const std::filesystem::path& dir) {
                                   // A link may point to a name that does not exist yet, so a.exe
                                   // comes first and b.exe then closes the circle.
                                   std::filesystem::create_symlink(dir / "b.exe", dir / "a.exe");
                                   std::filesystem::create_symlink(dir / "a.exe", dir / "b.exe");
                                   return dir / "a.exe";
                               }},
                    Unreadable{"no_read_permission", "Permission denied",
                               [](const std::filesystem::path& dir) {
                                   // Written first and locked afterwards, since a user other than
                                   // root could not open the file for writing once its bits are
                                   // gone.
                                   test::writeBytes(dir / "locked.exe", test::PeBuilder().build());
                                   std::filesystem::permissions(dir / "locked.exe",
                                                                std::filesystem::perms::none);
                                   return dir / "locked.exe";
                               }},
                    Unreadable{"folder_that_may_not_be_searched", "Permission denied",
                               [](const std::filesystem::path& dir) {
                                   std::filesystem::create_directory(dir / "closed");
                                   test::writeBytes(dir / "closed" / "app.exe",
                                                    test::PeBuilder().build());
                                   // The program inside keeps its own permissions. Taking the
                                   // search right from the folder is what makes the path
                                   // unreachable, and it has to come after the file is written.
                                   std::filesystem::permissions(dir / "closed",
                                                                std::filesystem::perms::none);
                                   return dir / "closed" / "app.exe";
                               }},
                    Unreadable{"a_folder", "Is a directory",
                               [](const std::filesystem::path& dir) {
                                   // On Linux a folder can be opened for reading and only the read
                                   // itself fails, so checking the open alone would not yield this
                                   // reason.
                                   std::filesystem::create_directory(dir / "folder.exe");
                                   return dir / "folder.exe";
                               }}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// Image numbers count from 1 in the order of adding. At 32 pixels both images are 16 away (48 - 32
// and 32 - 16), which is where the two systems part. At 16 one image fits exactly, and at 256 the
// larger is nearer for both, so there they agree.
TEST(CliScan, SaysWhatWindowsAndWineDrawAtEachSize) {
    test::TempDir dir;
    test::PeBuilder builder;
    // Windows never takes the larger 48x48 for 32 pixels; wine takes the first of two equally
    // distant images.
    builder.addIconGroup(1, {test::dibImage(48, 48, 32, test::testPattern(48, 48, 200)),
                             test::dibImage(16, 16, 32, test::testPattern(16, 16, 200))});
    const auto program = (dir / "app.exe").string();
    test::writeBytes(program, builder.build());
    const auto run = runCli({"scan", program});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Drawn at each size:\n"
                           "  at 16x16: Windows image 2 (16x16, 32 bits), wine image 2 (16x16, 32 "
                           "bits)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  at 32x32: Windows image 2 (16x16, 32 bits), wine image 1 (48x48, 32 "
                           "bits)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  at 256x256: Windows image 1 (48x48, 32 bits), wine image 1 (48x48, "
                           "32 bits)\n"),
              std::string::npos)
        << run.out;
    const auto json = runCli({"scan", program, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto sizes = nlohmann::json::parse(json.out)["desktopIcon"]["sizes"];
    // Asserted before indexing; entry 3 is the one for 32 pixels, the size at which the two
    // choices differ.
    ASSERT_EQ(sizes.size(), 8u);
    EXPECT_EQ(sizes[3]["pixels"], 32);
    EXPECT_EQ(sizes[3]["windows"]["image"], 2);
    EXPECT_EQ(sizes[3]["windows"]["width"], 16);
    EXPECT_EQ(sizes[3]["wine"]["image"], 1);
    EXPECT_EQ(sizes[3]["wine"]["bitCount"], 32);
}

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// Every section the header counts is counted, and the ones that hold no bytes of the file are
// named with the reason, in the text and in the JSON.
struct SectionCase {
    const char* name;
    std::function<ByteString()> program;
    std::string said; // the count and the note, as the first line says them
    std::size_t count;
    std::vector<std::pair<std::string, std::string>> withoutData; // name, reason
};
void PrintTo(const SectionCase& c, std::ostream* out) {
    *out << c.name;
}

class ScanSections : public testing::TestWithParam<SectionCase> {};

TEST_P(ScanSections, CountsAsTheHeaderDoesAndNamesTheEmptyOnes) {
    test::TempDir dir;
    const auto program = (dir / "app.exe").string();
    writeFile(program, GetParam().program());
    const auto run = runCli({"scan", program});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto first = run.out.substr(0, run.out.find('\n'));
    // The count and its note stand between commas, or end the line.
    EXPECT_NE((first + ",").find(", " + GetParam().said + ","), std::string::npos) << first;

    const auto json = runCli({"scan", program, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto facts = nlohmann::json::parse(json.out);
    EXPECT_EQ(facts["sectionCount"], GetParam().count);
    std::vector<std::pair<std::string, std::string>> withoutData;
    for (const auto& section : facts["sectionsWithoutData"])
        withoutData.emplace_back(section["name"], section["reason"]);
    // Vectors of pairs are compared in order, so names, reasons and their sequence all have to
    // agree.
    EXPECT_EQ(withoutData, GetParam().withoutData);
    // A section belongs to one of the two lists, so their lengths add up to the header's count. In
    // the cut-off row that is 1 + 1 = 2.
    EXPECT_EQ(facts["sections"].size() + withoutData.size(), GetParam().count);
}

// A complete program with one 32x32 icon, expected to have 2 sections that both hold data. The row
// that loses its resources starts from the same icon.
ByteString iconProgram() {
    test::PeBuilder builder;
    builder.addIconGroup(1, {test::dibImage(32, 32, 4, test::testPattern(32, 32, 15))});
    return builder.build();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ScanSections,
    testing::Values(SectionCase{"every_section_with_data", iconProgram, "2 sections", 2, {}},
                    SectionCase{"resources_cut_off_by_the_end",
                                [] {
                                    test::PeBuilder builder;
                                    builder.addIconGroup(
                                        1,
                                        {test::dibImage(32, 32, 4, test::testPattern(32, 32, 15))});
                                    auto bytes = builder.build();
                                    // The file now ends just where the resource data would begin.
                                    // The headers are untouched and still count 2 sections, but
                                    // nothing of .rsrc is left to read.
                                    bytes.resize(builder.layout().resourceOffset);
                                    return bytes;
                                },
                                "2 sections (1 whose raw data lies past the end of the file: "
                                ".rsrc)",
                                2,
                                {{".rsrc", "raw-data-past-end"}}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan
