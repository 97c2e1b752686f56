// Programs linked by mingw-w64 get the standard sizes in full colour through a grown resource
// section; each result still runs under wine64 and prints what it printed, objdump reads the
// same symbols, the grown check passes, and wine's icon loader draws the new picture.
#include "grow/grow.h"
#include "grow/grownreport.h"
#include "growfixtures.h"
#include "runcli.h"
#include "storage/inputfile.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using storage::InputFile;

// The build passes this directory in as a macro. Tests copy programs out of it and grow the
// copies, so the prepared programs stay as they were for the next case.
const fs::path programs = ORVISTAN_GROW_PROGRAMS;

// The tool name goes into the shell command unquoted, so it must be a plain command name. Status 0
// from command -v means the shell can find it.
bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Gives the command's own exit status, or -1 if the shell did not exit normally. A command stopped
// by timeout gives a status such as 124, so a test that expects 0 or 3 fails on a hang too.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One wine prefix for the whole suite: making one takes longer than every test in it.
class Wine {
public:
    // Built at the first call and destroyed when the process ends. All tests share the one prefix,
    // so a test that installs something needs a directory on drive C that no other test uses.
    static Wine& instance() {
        static Wine wine;
        return wine;
    }
    // The body runs before m_dir is destroyed, so the server is told to stop while its prefix is
    // still there.
    ~Wine() {
        if (ready())
            (void)shell(environment() + "timeout 60 wineserver -k >/dev/null 2>&1");
    }
    // Tells only whether the build was given a path to wine64. Tests ask this before run() or
    // draw().
    [[nodiscard]] bool ready() const { return !std::string(ORVISTAN_WINE64).empty(); }
    [[nodiscard]] std::string environment() const {
        // Shell assignments placed before a command hold for that command alone. The trailing
        // space matters, because callers append the command directly. Turning off mscoree and
        // mshtml keeps wine from offering to install Mono and Gecko when it sets up the prefix.
        return "WINEPREFIX=" + test::quoted((m_dir / "prefix").string()) +
               " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
    }
    [[nodiscard]] fs::path driveC() const { return m_dir / "prefix" / "drive_c"; }
    // Runs a program; its exit status, its standard output in out.
    int run(const fs::path& program, const std::string& arguments, std::string& out) const {
        // Each run overwrites this one log, which is why the text is read into out before
        // returning. Two runs must not overlap.
        const auto log = m_dir / "run.out";
        // The arguments go in unquoted so that a caller can pass several; a caller whose argument
        // has backslashes or spaces quotes it for the shell. After 300 seconds the program is
        // asked to end, and ten seconds later it is killed.
        const int status =
            shell(environment() + "timeout -k 10 300 " + test::quoted(ORVISTAN_WINE64) + " " +
                  test::quoted(program.string()) + " " + arguments + " >" +
                  test::quoted(log.string()) + " 2>/dev/null");
        out = test::slurp(log);
        return status;
    }
    // What wine's icon loader draws for each program at 16, 24, 32, 48 and 256 pixels, into
    // out/<n>-<side>.raw.
    int draw(const fs::path& out, const std::vector<fs::path>& drawnPrograms) const {
        // A virtual display is started only when DISPLAY is unset and xvfb-run can be found.
        // Otherwise the command runs as it is, and a failure to draw shows in the returned status.
        const bool needDisplay = std::getenv("DISPLAY") == nullptr && have("xvfb-run");
        std::string command =
            environment() + (needDisplay ? "xvfb-run -a " : "") + "timeout -k 10 300 " +
            test::quoted(ORVISTAN_WINE64) + " " +
            test::quoted((fs::path(ORVISTAN_GROW_PROGRAMS) / "drawicon.exe").string()) + " " +
            test::quoted("Z:" + out.string());
        // Wine maps Z: to the host's root, so /tmp/a.exe is passed as Z:/tmp/a.exe. The order of
        // the programs gives the number in the picture names: the first one's files begin with
        // "1-".
        for (const auto& program : drawnPrograms)
            command += " " + test::quoted("Z:" + program.string());
        return shell(command + " >/dev/null 2>&1");
    }

private:
    Wine() = default;
    test::TempDir m_dir;
};

// Standard error is captured with the table, so objdump's complaint about a file it cannot read
// becomes part of the text the test examines.
std::string symbolsOf(const fs::path& program) {
    test::TempDir dir;
    const auto out = dir / "symbols";
    (void)shell("cd " + test::quoted(program.parent_path().string()) + " && " +
                test::quoted(ORVISTAN_OBJDUMP) + " -t " +
                test::quoted(program.filename().string()) + " >" + test::quoted(out.string()) +
                " 2>&1");
    std::string text = test::slurp(out);
    // The first lines name the file; the rest is the table.
    const auto table = text.find("SYMBOL TABLE");
    // Cutting at the heading lets original.exe and grown.exe compare equal. Without a heading the
    // whole text comes back, file name included, so two unreadable files still compare as
    // different.
    return table == std::string::npos ? text : text.substr(table);
}

// One program and what growing it must give. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct ProgramCase {
    const char* name;
    const char* file;
    bool hasGroup; // replace group #1, else create one
    bool tail;     // a build step appended data the program reads from its end
    bool symbols;  // objdump finds a symbol table
    // Compared twice: with the plan before writing, and with what checkGrown reads from the two
    // files afterwards.
    grow::Placement placement;
    bool runs = true; // wine64 runs it (a 32-bit program needs wine32)
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// a dump of the struct's bytes.
void PrintTo(const ProgramCase& c, std::ostream* out) {
    *out << c.name;
}

class GrowMingw : public testing::TestWithParam<ProgramCase> {};

// The checks on the file itself come first and those that need wine last, so that a machine
// without wine still runs the former before the test skips.
TEST_P(GrowMingw, RunsDrawsAndVerifiesAfterGrowing) {
    const ProgramCase& c = GetParam();
    test::TempDir dir;
    const auto original = dir / "original.exe";
    const auto result = dir / "grown.exe";
    fs::copy_file(programs / c.file, original);
    if (c.tail) {
        std::ofstream out(original, std::ios::binary | std::ios::app);
        // The record at the end is 32 bytes long: 31 characters and the zero, which put() writes
        // because << stops at a literal's terminator. With the 100 filler bytes the tail is 132
        // bytes.
        out << std::string(100, 'x') << "TAIL:appended by a build step!!";
        out.put('\0');
    }
    const auto input = InputFile::open(original);
    grow::Request request;
    // {true, 1, {}} is the number 1, not a name. A request with no group set asks for a new one.
    if (c.hasGroup)
        request.group = pe::ResourceName{true, 1, {}};
    request.images = test::standardImages();

    // The same request is planned twice: it must be refused until moveAppendedData is set, and
    // that flag must be all it takes.
    if (c.tail) {
        const auto refused = grow::plan(input, request);
        EXPECT_EQ(refused.refusal, grow::Refusal::UnknownAppendedData);
        EXPECT_EQ(refused.detail, "data of a kind this tool does not know");
        request.moveAppendedData = true;
    }
    // An assertion and not an expectation, because the write and all later checks need a plan that
    // was not refused.
    const auto plan = grow::plan(input, request);
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_EQ(plan.layout.placement, c.placement);
    EXPECT_EQ(plan.layout.symbolTableMoves, c.symbols);
    EXPECT_EQ(plan.layout.groupCreated, !c.hasGroup);
    EXPECT_FALSE(plan.layout.installerStubGrows);
    (void)grow::write(input, plan, result);

    // Opened anew from disk, so the size compared is that of the written file and not a number
    // carried over from the plan.
    const auto output = InputFile::open(result);
    EXPECT_EQ(output.size(), plan.layout.newLength);
    const auto report = grow::checkGrown(input, output);
    // checkGrown gives nothing when it does not take the second file for a growth of the first, so
    // this must hold before the report is used.
    ASSERT_TRUE(report);
    for (const auto& fault : report->faults)
        ADD_FAILURE() << fault;
    EXPECT_EQ(report->placement, c.placement);
    EXPECT_EQ(report->symbolTable, c.symbols);
    EXPECT_EQ(report->newImages, 5u);
    // Replacing group #1 drops its two old images; making a new group takes nothing away.
    EXPECT_EQ(report->droppedImages, c.hasGroup ? 2u : 0u);
    EXPECT_EQ(report->groupCreated, !c.hasGroup);
    // The string, the data resource and the other group were compared and kept.
    EXPECT_GE(report->resourcesCompared, c.hasGroup ? 4u : 2u);

    if (!std::string(ORVISTAN_OBJDUMP).empty()) {
        const auto before = symbolsOf(original), after = symbolsOf(result);
        EXPECT_EQ(after, before);
        // Checks the prepared program too: objdump says "no symbols" for an empty table, so these
        // words must be there exactly when the case expects no table.
        EXPECT_EQ(before.find("no symbols") == std::string::npos, c.symbols) << before;
        // An error message lacks the words "no symbols" as well, so an unreadable result has to be
        // ruled out separately.
        EXPECT_EQ(after.find("not recognized"), std::string::npos) << after;
    }

    const Wine& wine = Wine::instance();
    if (!wine.ready())
        GTEST_SKIP() << "wine64 is not installed; the grown file itself was checked";
    if (c.runs) {
        std::string printedBefore, printedAfter;
        // The original runs first, to show that status 3 and the printed text belong to the
        // program before it was grown.
        EXPECT_EQ(wine.run(original, "", printedBefore), 3);
        EXPECT_EQ(wine.run(result, "", printedAfter), 3);
        EXPECT_EQ(printedAfter, printedBefore);
        EXPECT_NE(printedAfter.find("string 7: seven"), std::string::npos) << printedAfter;
        EXPECT_NE(printedAfter.find("notes: kept as it was"), std::string::npos) << printedAfter;
        // The tail is printed exactly where one was appended, which shows that the program still
        // finds it from the end of the longer file.
        EXPECT_EQ(printedAfter.find("tail: TAIL:") != std::string::npos, c.tail) << printedAfter;
    }

    const auto drawn = dir / "drawn";
    fs::create_directories(drawn / "before");
    // Each call numbers its pictures from 1, so the two programs need separate directories or the
    // second 1-16.raw would replace the first.
    ASSERT_EQ(wine.draw(drawn, {result}), 0);
    if (c.hasGroup) {
        ASSERT_EQ(wine.draw(drawn / "before", {original}), 0);
    }
    for (const auto side : test::standardSides) {
        const auto name = "1-" + std::to_string(side) + ".raw";
        // 21 selects the picture that standardImages() draws when called without an argument, as 8
        // matches standardImages(8) in the installer test. The two must change together.
        const auto picture = test::growPicture(side, 21);
        EXPECT_LE(test::drawnError(test::readFile(drawn / name), picture, side), 1.0) << side;
        // The original's 16x16 images, drawn at this size, are far from the new picture.
        if (c.hasGroup) {
            // Keeps the limit of 1.0 above meaningful: the same measure must put the old icon at
            // 20 or more, so a loader that still drew the old one could not pass.
            EXPECT_GE(test::drawnError(test::readFile(drawn / "before" / name), picture, side),
                      20.0)
                << side;
        }
    }
}

// Two of the files appear twice, with and without a tail, so the tail is the only difference
// between those cases. The last case sets runs to false: its program is checked and drawn, but not
// started.
INSTANTIATE_TEST_SUITE_P(
    Programs, GrowMingw,
    testing::Values(ProgramCase{"SymbolsAndRelocationsAfterResources", "tiny-symbols.exe", true,
                                false, true, grow::Placement::NewSection},
                    ProgramCase{"StrippedRelocationsAfterResources", "tiny-stripped.exe", true,
                                false, false, grow::Placement::NewSection},
                    ProgramCase{"SymbolsResourcesLast", "tiny-last-symbols.exe", true, false, true,
                                grow::Placement::InPlace},
                    ProgramCase{"StrippedResourcesLast", "tiny-last-stripped.exe", true, false,
                                false, grow::Placement::InPlace},
                    ProgramCase{"NoIconGroup", "noicon.exe", false, false, true,
                                grow::Placement::NewSection},
                    ProgramCase{"AppendedDataMovedWhenAsked", "tiny-stripped.exe", true, true,
                                false, grow::Placement::NewSection},
                    ProgramCase{"AppendedDataAfterSymbols", "tiny-last-symbols.exe", true, true,
                                true, grow::Placement::InPlace},
                    ProgramCase{"Pe32WithSymbols", "tiny32-symbols.exe", true, false, true,
                                grow::Placement::NewSection, false}),
    [](const testing::TestParamInfo<ProgramCase>& param) { return param.param.name; });

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// An installer from makensis whose icon group holds only 16x16 images: grown, it still passes
// its own check and unpacks its payload.
TEST(GrowInstaller, UnpacksItsPayloadAfterGrowing) {
    if (std::string(ORVISTAN_MAKENSIS).empty())
        GTEST_SKIP() << "makensis (Debian package nsis) is not installed";
    test::TempDir dir;
    // The script names its icon and payload without a path, and makensis is started inside this
    // directory, so both must lie here.
    fs::copy_file(programs / "tiny.ico", dir / "tiny.ico");
    // Noise hardly compresses, so the installer really carries about this much data. The fixed
    // start value makes it repeatable, and bits 16 to 23 are used because the low bits of such a
    // generator repeat quickly. The first state is 1222621274, which gives the byte 0xDF.
    ByteString payload(700000);
    std::uint32_t state = 5;
    for (auto& byte : payload) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    {
        // Both streams live in this block so that they are closed, and their data written out,
        // before makensis reads the files.
        std::ofstream out(dir / "payload.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(payload.data()),
                  static_cast<std::streamsize>(payload.size()));
        std::ofstream script(dir / "installer.nsi");
        script << "Unicode true\nTarget amd64-unicode\nName \"Grow\"\n"
                  "OutFile \"installer.exe\"\nIcon \"tiny.ico\"\n"
                  "RequestExecutionLevel user\nInstallDir \"C:\\unused\"\n"
                  "Section\n  SetOutPath $INSTDIR\n  File payload.bin\nSectionEnd\n";
    }
    ASSERT_EQ(shell("cd " + test::quoted(dir.path().string()) + " && timeout 120 " +
                    test::quoted(ORVISTAN_MAKENSIS) + " -V1 installer.nsi >/dev/null 2>&1"),
              0);
    const auto original = dir / "installer.exe";
    const auto result = dir / "grown.exe";
    const auto input = InputFile::open(original);
    grow::Request request;
    request.group = pe::ResourceName{true, 103, {}}; // the group makensis gives the installer
    request.images = test::standardImages(8);
    const auto plan = grow::plan(input, request);
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_TRUE(plan.layout.installerResealed);
    // NSIS looks for its data at multiples of 512 bytes, so the data may move by 1024 but not by
    // 1000.
    EXPECT_EQ(plan.layout.tailShift % 512, 0u);
    EXPECT_GT(plan.layout.tailShift, 0u);
    EXPECT_TRUE(plan.layout.installerStubGrows);
    (void)grow::write(input, plan, result);

    const auto output = InputFile::open(result);
    const auto report = grow::checkGrown(input, output);
    ASSERT_TRUE(report);
    for (const auto& fault : report->faults)
        ADD_FAILURE() << fault;
    ASSERT_TRUE(report->integrity.installer);
    EXPECT_TRUE(report->integrity.installer->resultPasses);

    const Wine& wine = Wine::instance();
    if (!wine.ready())
        GTEST_SKIP() << "wine64 is not installed; the grown installer itself was checked";
    std::string printed;
    // /S installs without windows. NSIS wants /D last, and it replaces the script's InstallDir.
    // The single quotes are for the host's shell, which would otherwise eat the backslash.
    EXPECT_EQ(wine.run(result, "/S '/D=C:\\after'", printed), 0);
    // Byte equality shows that the installer found its data at the new place and unpacked all of
    // it.
    EXPECT_EQ(test::readFile(wine.driveC() / "after" / "payload.bin"), payload);

    const auto drawn = dir / "drawn";
    fs::create_directory(drawn);
    ASSERT_EQ(wine.draw(drawn, {result}), 0);
    for (const auto side : test::standardSides) {
        const auto name = "1-" + std::to_string(side) + ".raw";
        EXPECT_LE(test::drawnError(test::readFile(drawn / name), test::growPicture(side, 8), side),
                  1.0)
            << side;
    }
}

} // namespace
} // namespace orvistan
