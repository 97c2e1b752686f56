#include "iconblocks.h"
#include "iconfilecases.h"
#include "pebuilder.h"
#include "runcli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Holds a program of plain bytes that is not a PE file: 512 of head, the 744-byte image at 512,
// 100 of middle, the 296-byte image at 1356 and 64 of tail. With one image of each size, the first
// match and the last are the same block, so the label does not change what is replaced.
class CliWrite : public testing::Test {
protected:
    // Members are initialised in the order of declaration: dir has to stand before the paths built
    // from it, and the three fillers before program.
    test::TempDir dir;
    const ByteString head = filler(512, 0x4D), middle = filler(100, 0), tail = filler(64, 0xCC);
    const ByteString program = concat({head, block32(0xA1), middle, block16(0xB1), tail});
    std::string original = (dir / "app.exe").string();
    std::string result = (dir / "app-new.exe").string();
    std::string icon32 = (dir / "big.ico").string();
    std::string icon16 = (dir / "small.ico").string();

    // GoogleTest makes a new fixture for each test, so a test may overwrite these files without
    // affecting another.
    void SetUp() override {
        writeFile(original, program);
        writeFile(icon32, icoFile({block32(0x32)}));
        writeFile(icon16, icoFile({block16(0x16)}));
    }
};

TEST_F(CliWrite, BothIconsReplaceExactlyTheirBlocks) {
    // Covers both ways of giving a value, as the next word and after an equals sign, and a label
    // written in lower case.
    const auto run = runCli({"write", original, result, "--icon32", icon32, "--icon16=" + icon16,
                             "--last-operation", "visual basic"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Comparing the whole file shows that the bytes around the images are kept and that the length
    // stays the same.
    EXPECT_EQ(readFile(result), concat({head, block32(0x32), middle, block16(0x16), tail}));
    EXPECT_EQ(readFile(original), program);
}

TEST_F(CliWrite, SixteenOnlyNeedsNoThirtyTwoIcon) {
    const auto run =
        runCli({"write", original, result, "--icon16", icon16, "--last-operation", "C++"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(result), concat({head, block32(0xA1), middle, block16(0x16), tail}));
}

// One command lands all of its changes or none: a bad 16x16 icon leaves the result unwritten, even
// when the 32x32 change alone would have worked, and even when the result is the original.
TEST_F(CliWrite, OneBadInputWritesNothing) {
    // A 32x32 image in the file for the 16x16 option makes that input invalid while the other
    // stays good, hence a single message.
    writeFile(icon16, icoFile({block32(0x01)}));
    const auto run = runCli({"write", original, original, "--icon32", icon32, "--icon16", icon16,
                             "--last-operation", "Delphi"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Invalid icon file.\n");
    EXPECT_EQ(readFile(original), program);

    writeFile(icon32, icoFile({block16(0x01)}));
    // With both icon files wrong the message comes twice, so the check must not stop at the first
    // bad one.
    const auto both = runCli({"write", original, result, "--icon32", icon32, "--icon16", icon16,
                              "--last-operation", "Delphi"});
    EXPECT_EQ(both.err, "Invalid icon file.\nInvalid icon file.\n");
    EXPECT_FALSE(std::filesystem::exists(result));
}

class CliIconFile : public CliWrite, public testing::WithParamInterface<test::IconFileCase> {};

TEST_P(CliIconFile, GivesTheWindowsMessage) {
    const auto& icon = GetParam();
    // SetUp has already written a good icon here. A row without bytes stands for a missing file,
    // so the good one must go first.
    std::filesystem::remove(icon32);
    if (icon.bytes)
        writeFile(icon32, *icon.bytes);
    const auto run =
        runCli({"write", original, result, "--icon32", icon32, "--last-operation", "C++"});
    // An empty message marks a row whose icon is accepted. Otherwise the message and a newline are
    // the whole of standard error, and no result may appear.
    if (icon.message.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::filesystem::exists(result));
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, icon.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(result));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliIconFile, testing::ValuesIn(test::iconFileCases()),
                         [](const auto& row) { return row.param.name; });

TEST_F(CliWrite, CutShortIconIsPaddedWithZeros) {
    ByteString cut = icoFile({block32(0x32)});
    // Takes the last 40 bytes off the image, which leaves 744 - 40 = 704 as the message says. This
    // is a note and not a failure: the status stays 0.
    cut.resize(cut.size() - 40);
    writeFile(icon32, cut);
    const auto run =
        runCli({"write", original, result, "--icon32", icon32, "--last-operation", "NeoLite"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "orvistan-cli: The icon file holds only 704 of the 744 bytes of its image; "
                       "the missing 40 were written as zeros.\n");
    ByteString padded = block32(0x32);
    // Only the missing end becomes zeros; the 704 bytes that were present must arrive unchanged.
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

// A program that is no regular file is refused at once, never read (a FIFO would wait for ever).
TEST_F(CliWrite, FifoAsProgramIsRefusedNotRead) {
    const std::string fifo = (dir / "pipe.exe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto run = runCli({"write", fifo, result, "--icon32", icon32, "--last-operation", "C++"});
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 can match only at the very start, so this tests how the message begins
    // and leaves the reason after it open.
    EXPECT_EQ(run.err.rfind("Cannot read file " + fifo + ":\n", 0), 0u) << run.err;
    EXPECT_FALSE(std::filesystem::exists(result));
}

// Running out of memory is a message and status 1, not an abort: the automatic choice reads the
// whole program, here far more than the limit allows.
// The automatic choice reads the program in slices: a program far larger than the memory the
// command may take is scanned to its end and answered, not refused for want of memory.
TEST_F(CliWrite, AutoOnAProgramLargerThanItsMemoryIsAnswered) {
    const auto big = dir / "big.exe";
    writeFile(big, concat({head, block32(0xA1)}));
    // Grows the file with zeros to 600 MiB. The limit below is counted in units of 1024 bytes, so
    // 300000 is about 293 MiB, less than half the program.
    std::filesystem::resize_file(big, std::uintmax_t{600} << 20); // sparse: no disk is used
    // The limit is set in a shell of its own and passes to the command through exec, so the test
    // process is not restricted. The paths are quoted once for that shell, and the whole text once
    // more for the shell that std::system starts.
    const std::string command = "ulimit -v 300000; exec " + test::quoted(ORVISTAN_CLI) + " write " +
                                test::quoted(big.string()) + " " + test::quoted(result) +
                                " --icon32 " + test::quoted(icon32) + " --last-operation auto 2>" +
                                test::quoted((dir / "err").string());
    const int raw = std::system(("sh -c " + test::quoted(command)).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    // Status 1 alone could also mean a lack of memory. The exact text shows that the command got
    // as far as finding that the program is not a PE file.
    EXPECT_EQ(test::slurp(dir / "err"),
              "orvistan-cli: --last-operation auto cannot choose for the 32x32 image of " +
                  big.string() +
                  ": the program is not a PE file, so its icon is not known; give a last "
                  "operation by name\n");
    EXPECT_FALSE(std::filesystem::exists(result));
}

// An installer that checks its own CRC still starts after the write: the CRC is recomputed over
// the new bytes, and the user is told.
TEST_F(CliWrite, InstallerKeepsPassingItsOwnCheck) {
    test::PeBuilder builder;
    builder.addIconGroup(1, {test::dibImage(32, 32, 4, test::testPattern(32, 32, 15))});
    test::NsisLayout layout;
    layout.data = ByteString(3000, 0x5A);
    const auto installer = test::nsisInstaller(builder.build(), layout);
    const ByteString signature = pe::icoHead32();
    const auto imageAt =
        static_cast<std::ptrdiff_t>(std::search(installer.bytes.begin(), installer.bytes.end(),
                                                signature.begin(), signature.end()) -
                                    installer.bytes.begin());
    writeFile(original, ByteString(installer.bytes.begin(), installer.bytes.end()));
    const auto run =
        runCli({"write", original, result, "--icon32", icon32, "--last-operation", "C++"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "orvistan-cli: NSIS installer: its integrity CRC was recomputed, so it "
                       "still passes its own check.\n");
    const auto written = readFile(result);
    ASSERT_EQ(written.size(), installer.bytes.size());
    const auto at = static_cast<std::size_t>(installer.crcOffset);
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < 4; ++i)
        stored |= std::uint32_t{written[at + i]} << (8 * i);
    EXPECT_EQ(stored, test::crc32(written.data() + 512, at - 512));
    EXPECT_EQ(ByteString(written.begin() + imageAt, written.begin() + imageAt + 744),
              block32(0x32));

    const auto verify = runCli({"verify", original, result});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("the NSIS installer's CRC, set to what the result's bytes give"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("NSIS installer integrity check: passes"), std::string::npos);

    // The same image change without the new CRC: the installer would refuse to start.
    auto stale = written;
    std::copy(installer.bytes.begin() + static_cast<std::ptrdiff_t>(at),
              installer.bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4,
              stale.begin() + static_cast<std::ptrdiff_t>(at));
    writeFile(result, stale);
    const auto broken = runCli({"verify", original, result});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.out.find("FAILED: the installer's own check no longer passes."),
              std::string::npos)
        << broken.out;
}

// A signed program is written, and the user is told the signature no longer holds.
TEST_F(CliWrite, SignedProgramIsToldToBeSignedAgain) {
    test::PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::dibImage(32, 32, 4, test::testPattern(32, 32, 15))});
    ByteString bytes = builder.build();
    const std::uint64_t entry = builder.layout().dataDirectoryOffset + 2 * 8; // the certificates
    // Taken before the file grows: the certificate data starts at the old end and runs for 0x100 =
    // 256 bytes to the new end. In this directory entry the first value is a position in the file,
    // not a memory address as in the others.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    test::put32le(bytes, entry, size);
    test::put32le(bytes, entry + 4, 0x100);
    // Filler in place of a real certificate is enough, as the command is only expected to notice
    // that a signature is present.
    bytes.resize(bytes.size() + 0x100, 0x30);
    writeFile(original, ByteString(bytes.begin(), bytes.end()));
    const auto run =
        runCli({"write", original, result, "--icon32", icon32, "--last-operation", "C++"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Compared in full: the advice has to name the result, the file that needs signing, and not
    // the original.
    EXPECT_EQ(run.err, "orvistan-cli: The program carries an Authenticode signature, which the "
                       "change makes invalid: sign " +
                           result + " again.\n");
    const auto verify = runCli({"verify", original, result});
    EXPECT_NE(verify.out.find("Signature: the original carries an Authenticode signature"),
              std::string::npos)
        << verify.out;
}

// One mistake in the arguments and a piece of text that standard error has to contain. The name
// becomes part of the test's name, so it may hold only letters, digits and underscores.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* mentions;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class CliUsage : public testing::TestWithParam<UsageCase> {};

// Status 2 sets a mistake in the arguments apart from a failure with a file, which gives 1. The
// rows name files that no test creates, so the arguments have to be refused before a file is
// opened. Standard output stays empty, so the message cannot be taken for a report.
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
                  "ASPack, Assembly, C++, Delphi, NeoLite, Visual Basic, or auto"},
        UsageCase{"no_icon", {"write", "a.exe", "b.exe", "--last-operation", "C++"}, "--icon32"},
        UsageCase{"missing_result",
                  {"write", "a.exe", "--icon32", "i.ico", "--last-operation", "C++"},
                  "RESULT"},
        UsageCase{"unknown_option", {"write", "a.exe", "b.exe", "--icon64", "x"}, "--icon64"},
        UsageCase{
            "option_without_value", {"write", "a.exe", "b.exe", "--icon32"}, "needs a value"}),
    [](const auto& row) { return std::string(row.param.name); });

// Help that was asked for is a success on standard output, unlike the usage text after a mistake,
// which goes to standard error with status 2.
TEST(CliInfo, HelpAndVersion) {
    const auto help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("write ORIGINAL RESULT [--icon32 FILE.ico]"), std::string::npos);
    const auto version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the start of the line is checked, so a new version number does not break the test.
    EXPECT_EQ(version.out.rfind("orvistan-cli ", 0), 0u);
    const auto writeHelp = runCli({"write", "--help"});
    EXPECT_EQ(writeHelp.status, 0);
    EXPECT_NE(writeHelp.out.find("--last-operation LABEL"), std::string::npos);
}

} // namespace
} // namespace orvistan
