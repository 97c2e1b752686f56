#include "analysis/programmap.h"
#include "analysis/scanreport.h"
#include "icoimages.h"
#include "mingwprogram.h"
#include "pe/iconkind.h"
#include "runcli.h"

#include "tempdir.h"

#include "integrity/integrity.h"
#include "pe/bytesource.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace orvistan {
namespace {

// The CheckSum of the bytes as a file holding them gives it.
std::uint32_t checksumOf(const ByteString& bytes, std::uint64_t field) {
    const test::OpenFile file(bytes);
    return integrity::peChecksumAfter(file, field, bytes.size(), {});
}

analysis::ProgramMap mapOf(const ByteString& bytes) {
    pe::MemorySource source(bytes);
    return analysis::mapProgram(source);
}

using test::icoFile;
using test::iconImage;
using test::readFile;
using test::runCli;
using test::writeFile;

// Programs built by mingw-w64 from resource scripts, run through the real orvistan-cli.
class AnalysisCli : public testing::Test {
protected:
    // GTEST_SKIP here keeps the test body from running, so on a machine without the compiler these
    // tests are skipped, not failed.
    void SetUp() override {
        if (!test::haveMingw())
            GTEST_SKIP() << "mingw-w64 not installed";
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Files are written before the build because the script refers to them by name. A failed build
    // is recorded with EXPECT, as the fatal ASSERT macros need a function returning void, and an
    // empty path goes back to the test.
    std::string build(const std::string& script, const std::map<std::string, ByteString>& files) {
        for (const auto& [name, bytes] : files)
            writeFile(m_dir / name, bytes);
        const auto exe = test::buildMingwProgram(m_dir, "app", script);
        EXPECT_FALSE(exe.empty()) << "mingw-w64 could not build the program";
        return exe.string();
    }

    // The new images handed to write: fills no program holds.
    std::string newIcon32() {
        writeFile(m_dir / "new32.ico", icoFile({iconImage(32, 4, 0xE3)}));
        return path("new32.ico");
    }
    std::string newIcon16() {
        writeFile(m_dir / "new16.ico", icoFile({iconImage(16, 4, 0xE1)}));
        return path("new16.ico");
    }

    // GoogleTest makes a new fixture object for each test, so fixed names such as out.exe do not
    // meet files of another test.
    test::TempDir m_dir;
};

// Kind 0 is the 32x32 16-colour image. Offsets keep the order of the report, and tests take
// found[0] as the first match and found[1] as the last.
std::vector<std::size_t> hits(const ByteString& bytes, std::size_t kind) {
    std::vector<std::size_t> offsets;
    const auto report = analysis::scanProgram(test::OpenFile(bytes));
    for (const auto& hit : report.kinds[kind].hits)
        offsets.push_back(hit.location.offset);
    return offsets;
}

// original with the block of `kind` at offset replaced by image.
ByteString withBlock(ByteString original, std::size_t offset, const ByteString& image) {
    std::copy(image.begin(), image.end(), original.begin() + static_cast<std::ptrdiff_t>(offset));
    return original;
}

// Reads scan's JSON with a real JSON parser and prints the facts asked for, one per line.
std::string jsonFacts(const std::string& json, const std::string& expressions) {
    test::TempDir dir;
    {
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before Python opens them.
        std::ofstream(dir / "scan.json") << json;
        std::ofstream(dir / "facts.py") << "import json, sys\n"
                                           "d = json.load(open(sys.argv[1]))\n"
                                        << expressions;
    }
    const auto command = "python3 " + test::quoted((dir / "facts.py").string()) + " " +
                         test::quoted((dir / "scan.json").string()) + " > " +
                         test::quoted((dir / "facts.txt").string()) + " 2>&1";
    // A non-zero status also comes from an expression that raises, for instance on a missing key.
    // The traceback lands in facts.txt through 2>&1 and is returned, so a failing comparison shows
    // it.
    if (std::system(command.c_str()) != 0)
        return "not JSON: " + test::slurp(dir / "facts.txt");
    return test::slurp(dir / "facts.txt");
}

// Gives the first line that begins with start, without its newline, or an empty string. The
// newline before it is part of the search, so the text's very first line cannot match. If the
// match is at 1 and the next newline at 4, the line has 4 - 1 - 1 = 2 characters. With no closing
// newline, substr stops at the end of the text.
std::string lineWith(const std::string& text, const std::string& start) {
    const auto at = text.find("\n" + start);
    if (at == std::string::npos)
        return {};
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST_F(AnalysisCli, DesktopGroupStoredSecondMakesLastTheRightChoice) {
    // Group 2 is declared first, so its image is stored first; the desktop shows group 1.
    const auto exe = build("2 ICON \"other.ico\"\n1 ICON \"app.ico\"\n",
                           {{"other.ico", icoFile({iconImage(32, 4, 0x21)})},
                            {"app.ico", icoFile({iconImage(32, 4, 0x31)})}});
    const auto original = readFile(exe);
    const auto found = hits(original, 0);
    ASSERT_EQ(found.size(), 2u);
    // The test rests on the resource compiler keeping the script's order in the file. Byte 100 of
    // a block holds the fill given to iconImage, so 0x31 proves the later match is app.ico's.
    ASSERT_EQ(original[found[1] + 100], 0x31) << "the desktop's image is not stored last";

    const auto scan = runCli({"scan", exe});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("Desktop's icon: group \"#1\""), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("icon image 1 of group \"#2\", not the desktop's icon"),
              std::string::npos);
    EXPECT_NE(scan.out.find("icon image 1 of group \"#1\", the desktop's icon, shown at 32x32"),
              std::string::npos);
    // C++ takes the first match, which is group 2's image, and Delphi the last, group 1's. Hence
    // the 32x32 line lists the choices that take the last match.
    EXPECT_NE(lineWith(scan.out, "  C++").find("(first) not the desktop's icon"),
              std::string::npos);
    EXPECT_NE(lineWith(scan.out, "  Delphi").find("(last) desktop's icon"), std::string::npos);
    EXPECT_EQ(lineWith(scan.out, "  32x32: "), "  32x32: Delphi, Visual Basic");

    const auto write = runCli(
        {"write", exe, path("out.exe"), "--icon32", newIcon32(), "--last-operation", "auto"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.err.find("32x32 uses \"Delphi\" (the last match)"), std::string::npos)
        << write.err;
    // Comparing whole files proves that nothing outside the one block changed, the CheckSum field
    // included.
    EXPECT_EQ(readFile(path("out.exe")), withBlock(original, found[1], iconImage(32, 4, 0xE3)));

    const auto verify = runCli({"verify", exe, path("out.exe")});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("at 32x32: image 1 (32x32, 4 bits"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("), replaced"), std::string::npos);
}

// The linker's program counts a .bss section, which has no bytes in the file: scan counts it as
// the header does and names it.
TEST_F(AnalysisCli, SectionsAreCountedAsTheHeaderCountsThem) {
    const auto exe =
        build("1 ICON \"app.ico\"\n", {{"app.ico", icoFile({iconImage(32, 4, 0x31)})}});
    const auto bytes = readFile(exe);
    // The header's offset is stored at 0x3c, low byte first; two of its four bytes are enough for
    // a header within the first 64 KB. NumberOfSections follows the 4-byte signature and the
    // 2-byte machine field, so with the header at 0x80 it is read at 0x86.
    const std::size_t pe = bytes.at(0x3c) | std::size_t{bytes.at(0x3d)} << 8;
    const std::size_t count = bytes.at(pe + 6) | std::size_t{bytes.at(pe + 7)} << 8;
    const auto scan = runCli({"scan", exe});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find(", " + std::to_string(count) + " sections (1 without raw data: .bss)"),
              std::string::npos)
        << scan.out.substr(0, scan.out.find('\n'));
    const auto json = runCli({"scan", exe, "--json"});
    // sectionCount keeps .bss while the sections list leaves it out: a header count of 10 would
    // print 10 and 9.
    EXPECT_EQ(jsonFacts(json.out, "print(d['sectionCount'], len(d['sections']))\n"
                                  "print(d['sectionsWithoutData'])\n"),
              std::to_string(count) + " " + std::to_string(count - 1) +
                  "\n[{'name': '.bss', 'reason': 'no-raw-data'}]\n");
}

TEST_F(AnalysisCli, WholeIcoInRcdataIsAMatchOutsideTheIconResources) {
    const auto exe = build("1 ICON \"app.ico\"\n100 RCDATA \"form.ico\"\n",
                           {{"app.ico", icoFile({iconImage(32, 4, 0x31), iconImage(16, 4, 0x11)})},
                            {"form.ico", icoFile({iconImage(32, 4, 0x41)})}});
    const auto original = readFile(exe);
    // An .ico file stored whole as RCDATA carries the same kind of image block as an icon
    // resource, so the search finds both. The 16x16 image is of another kind and is not among the
    // two.
    const auto found = hits(original, 0);
    ASSERT_EQ(found.size(), 2u);

    const auto scan = runCli({"scan", exe});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find(" inside resource RCDATA \"#100\" (language 1033), not an icon image"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(lineWith(scan.out, "  Visual Basic").find("(last) not the desktop's icon"),
              std::string::npos);
    EXPECT_EQ(lineWith(scan.out, "  32x32: "), "  32x32: ASPack, Assembly, C++, NeoLite");

    const auto json = runCli({"scan", exe, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(jsonFacts(json.out, "print(d['desktopIcon']['group'])\n"
                                  "print([h['region'] for h in d['kinds'][0]['hits']])\n"
                                  "print(d['kinds'][0]['hits'][1]['resource']['type'])\n"
                                  "print(d['replacingDesktopIcon']['32x32'])\n"
                                  "print(d['lastOperations'][3]['32x32']['desktopIcon'])\n"),
              "#1\n['icon-image', 'other-resource']\nRCDATA\n"
              "['ASPack', 'Assembly', 'C++', 'NeoLite']\nFalse\n");

    // AUTO in capitals checks that the value is matched without regard to case. Four choices would
    // replace the desktop's icon, and the message names the first one listed, ASPack.
    const auto write = runCli({"write", exe, path("out.exe"), "--icon32", newIcon32(), "--icon16",
                               newIcon16(), "--last-operation", "AUTO"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.err.find("32x32 uses \"ASPack\" (the first match)"), std::string::npos)
        << write.err;
    // A 32x32 16-colour block is 744 bytes: 40 of header, 64 of palette, 512 of pixels and 128 of
    // mask.
    const auto result = readFile(path("out.exe"));
    // The form's own copy stays as it was.
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(found[1]),
                           original.begin() + static_cast<std::ptrdiff_t>(found[1] + 744),
                           result.begin() + static_cast<std::ptrdiff_t>(found[1])));
    EXPECT_EQ(result[found[0] + 100], 0xE3);
    EXPECT_EQ(runCli({"verify", exe, path("out.exe")}).status, 0);
}

// The 32-bit 32x32 image is shown in preference to the 16-colour one that write replaces. That
// brings a warning and not a refusal, since the match does belong to the desktop's group.
TEST_F(AnalysisCli, DeeperImageInTheGroupHidesTheReplacedOne) {
    const auto exe = build("1 ICON \"app.ico\"\n",
                           {{"app.ico", icoFile({iconImage(32, 4, 0x31), iconImage(16, 4, 0x11),
                                                 iconImage(32, 32, 0x51)})}});
    const auto scan = runCli({"scan", exe});
    EXPECT_NE(scan.out.find("the desktop's icon, not shown at 32x32 (the desktop shows image 3: "
                            "32x32, 32 bits)"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("the desktop's icon, shown at 16x16"), std::string::npos);

    const auto write = runCli({"write", exe, path("out.exe"), "--icon32", newIcon32(), "--icon16",
                               newIcon16(), "--last-operation", "auto"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.err.find("warning: the desktop shows another 32x32 image of its icon group"),
              std::string::npos)
        << write.err;
    EXPECT_EQ(write.err.find("another 16x16"), std::string::npos) << write.err;
    const auto verify = runCli({"verify", exe, path("out.exe")});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("warning: the desktop does not show the replaced 16-colour 32x32 "
                              "image"),
              std::string::npos)
        << verify.out;
    EXPECT_NE(verify.out.find("at 32x32 it shows image 3 of group \"#1\" (32x32, 32 bits)"),
              std::string::npos);
    EXPECT_EQ(verify.out.find("replaced 16-colour 16x16"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("at 16x16: image 2 (16x16, 4 bits"), std::string::npos);
}

TEST_F(AnalysisCli, AppendedDataIsLabelledAndKeptByteForByte) {
    const auto exe =
        build("1 ICON \"app.ico\"\n", {{"app.ico", icoFile({iconImage(32, 4, 0x31)})}});
    auto bytes = readFile(exe);
    const auto programSize = bytes.size();
    // An installer's payload after the last section, holding an image of its own.
    const auto payload =
        test::concat({test::filler(101, 0x5A), iconImage(32, 4, 0x61), test::filler(33, 0xA5)});
    // The payload is 101 + 744 + 33 = 878 bytes. Its image is a second match and comes last, so
    // auto has to settle on a choice that takes the first.
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    writeFile(exe, bytes);

    const auto scan = runCli({"scan", exe});
    EXPECT_NE(scan.out.find(std::to_string(payload.size()) + " bytes of appended data"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("  in appended data after the last section"), std::string::npos);

    const auto write = runCli(
        {"write", exe, path("out.exe"), "--icon32", newIcon32(), "--last-operation", "auto"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.err.find("uses \"ASPack\""), std::string::npos) << write.err;
    const auto result = readFile(path("out.exe"));
    // std::equal is given no end for the result, so the sizes must agree before the tails are
    // compared.
    ASSERT_EQ(result.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(programSize), bytes.end(),
                           result.begin() + static_cast<std::ptrdiff_t>(programSize)));
    EXPECT_EQ(runCli({"verify", exe, path("out.exe")}).status, 0);
}

// One way to spoil a correct result. apply changes the written bytes but gets the map of the
// original, whose offsets still hold because write keeps the length and layout.
struct Damage {
    const char* name;
    const char* expected; // in verify's output
    void (*apply)(ByteString& result, const analysis::ProgramMap& map);
};
void PrintTo(const Damage& c, std::ostream* out) {
    *out << c.name;
}

// AnalysisCli already brings in testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class VerifyRefuses : public AnalysisCli, public testing::WithParamInterface<Damage> {};

TEST_P(VerifyRefuses, AnyChangeOutsideImageBlocks) {
    const auto exe =
        build("1 ICON \"app.ico\"\n", {{"app.ico", icoFile({iconImage(32, 4, 0x31)})}});
    auto original = readFile(exe);
    // These 64 bytes give the program appended data, so the case that alters the third byte from
    // the end hits that data and not a section.
    original.insert(original.end(), 64, 0x5A);
    writeFile(exe, original);
    ASSERT_EQ(
        runCli({"write", exe, path("out.exe"), "--icon32", newIcon32(), "--last-operation", "C++"})
            .status,
        0);
    auto result = readFile(path("out.exe"));
    // verify must accept the result before it is damaged; otherwise the failure below would prove
    // nothing about the damage.
    ASSERT_EQ(runCli({"verify", exe, path("out.exe")}).status, 0);
    GetParam().apply(result, mapOf(original));
    writeFile(path("out.exe"), result);

    const auto verify = runCli({"verify", exe, path("out.exe")});
    EXPECT_EQ(verify.status, 1) << verify.out;
    EXPECT_NE(verify.out.find(GetParam().expected), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("FAILED: more than image blocks changed."), std::string::npos);
}

// The expected text names the place or nature of the change, so a case cannot pass on a refusal
// for some other reason. A missing byte and an extra one have messages of their own.
INSTANTIATE_TEST_SUITE_P(
    Changes, VerifyRefuses,
    testing::Values(
        Damage{"code_byte", "NOT inside a replaced image block: inside section \".text\"",
               [](ByteString& r, const analysis::ProgramMap& map) {
                   const auto text = std::find_if(map.sections.begin(), map.sections.end(),
                                                  [](const auto& s) { return s.name == ".text"; });
                   r[text->offset + 16] ^= 0xff;
               }},
        Damage{"appended_byte", "NOT inside a replaced image block: in appended data",
               [](ByteString& r, const analysis::ProgramMap&) { r[r.size() - 3] ^= 0xff; }},
        Damage{"one_byte_shorter", "Length changed from",
               [](ByteString& r, const analysis::ProgramMap&) { r.pop_back(); }},
        Damage{"one_byte_longer", "past the end of the original",
               [](ByteString& r, const analysis::ProgramMap&) { r.push_back(0); }},
        Damage{
            "checksum_not_what_the_bytes_give", "NOT inside a replaced image block: outside",
            [](ByteString& r, const analysis::ProgramMap& map) { r[*map.checksumOffset] ^= 0x01; }},
        Damage{"image_header_changed", "NOT inside a replaced image block: icon image 1",
               [](ByteString& r, const analysis::ProgramMap& map) {
                   // The field follows 4 + 4 + 4 + 2 bytes of the header, hence 14. At 8 instead
                   // of 4 the block no longer describes a 16-colour image, and verify does not
                   // accept it as a replaced one.
                   r[map.resources.front().offset + 14] = 8; // biBitCount
               }}),
    [](const auto& row) { return std::string(row.param.name); });

std::uint32_t storedChecksum(const ByteString& bytes) {
    return mapOf(bytes).checksum;
}

TEST_F(AnalysisCli, FixChecksumSetsTheStandardSum) {
    const auto exe =
        build("1 ICON \"app.ico\"\n",
              {{"app.ico", icoFile({iconImage(32, 4, 0x31), iconImage(16, 4, 0x11)})}});
    const auto original = readFile(exe);
    const auto map = mapOf(original);
    ASSERT_TRUE(map.checksumOffset);
    // A stored 0 means not set and --fix-checksum leaves it alone, so this test needs a program
    // whose linker filled in the field.
    ASSERT_NE(map.checksum, 0u);

    const auto plain = runCli({"write", exe, path("plain.exe"), "--icon32", newIcon32(), "--icon16",
                               newIcon16(), "--last-operation", "C++"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(storedChecksum(readFile(path("plain.exe"))), map.checksum);
    // A stale checksum is reported but does not make verify fail, as the status of 0 shows.
    const auto stale = runCli({"verify", exe, path("plain.exe")});
    EXPECT_EQ(stale.status, 0) << stale.out;
    EXPECT_NE(stale.out.find("Checksum: not valid"), std::string::npos) << stale.out;

    const auto fixed = runCli({"write", exe, path("fixed.exe"), "--icon32", newIcon32(), "--icon16",
                               newIcon16(), "--last-operation", "C++", "--fix-checksum"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    const auto result = readFile(path("fixed.exe"));
    const auto sum = checksumOf(result, *map.checksumOffset);
    EXPECT_EQ(storedChecksum(result), sum);
    EXPECT_NE(sum, map.checksum);
    // Apart from the field, the result is the plain one.
    auto unfixed = result;
    // CheckSum is 4 bytes wide. The temporary from readFile lives until the statement ends, so its
    // iterator is good for the whole copy.
    std::copy_n(readFile(path("plain.exe")).begin() +
                    static_cast<std::ptrdiff_t>(*map.checksumOffset),
                4, unfixed.begin() + static_cast<std::ptrdiff_t>(*map.checksumOffset));
    EXPECT_EQ(unfixed, readFile(path("plain.exe")));
    const auto verify = runCli({"verify", exe, path("fixed.exe")});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("the CheckSum field, set to the result's checksum"),
              std::string::npos);
    EXPECT_NE(verify.out.find("Checksum: valid"), std::string::npos);
}

TEST_F(AnalysisCli, FixChecksumLeavesAnUnsetChecksumAlone) {
    const auto exe =
        build("1 ICON \"app.ico\"\n", {{"app.ico", icoFile({iconImage(32, 4, 0x31)})}});
    auto original = readFile(exe);
    const auto field = *mapOf(original).checksumOffset;
    // The linker fills in the field, so it is cleared by hand and the program written back before
    // the command reads it.
    std::fill_n(original.begin() + static_cast<std::ptrdiff_t>(field), 4, 0);
    writeFile(exe, original);

    const auto write = runCli({"write", exe, path("out.exe"), "--icon32", newIcon32(),
                               "--last-operation", "C++", "--fix-checksum"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.err.find("is 0 (not set)"), std::string::npos) << write.err;
    // The field stays 0 although the image changed and the option was given; verify then calls it
    // not set, which is a different answer from not valid.
    EXPECT_EQ(storedChecksum(readFile(path("out.exe"))), 0u);
    EXPECT_NE(runCli({"verify", exe, path("out.exe")}).out.find("Checksum: not set (0)"),
              std::string::npos);
}

TEST_F(AnalysisCli, AutoRefusesWhenNeitherMatchIsTheDesktopsIcon) {
    // The desktop's group has only a true-colour image; the 16-colour one belongs to group 2.
    const auto exe = build("1 ICON \"deep.ico\"\n2 ICON \"old.ico\"\n100 RCDATA \"form.ico\"\n",
                           {{"deep.ico", icoFile({iconImage(32, 32, 0x51)})},
                            {"old.ico", icoFile({iconImage(32, 4, 0x21)})},
                            {"form.ico", icoFile({iconImage(32, 4, 0x41)})}});
    // The two 16-colour matches are old.ico's and form.ico's. deep.ico is 32-bit and so no match,
    // which leaves auto without a choice that would change the desktop's icon.
    const auto write = runCli(
        {"write", exe, path("out.exe"), "--icon32", newIcon32(), "--last-operation", "auto"});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("--last-operation auto cannot choose for the 32x32 image"),
              std::string::npos)
        << write.err;
    EXPECT_NE(write.err.find("neither the first match"), std::string::npos);
    EXPECT_NE(write.err.find("is an image of the desktop's icon group"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("out.exe")));
}

// No program has to be built here, so the test stands outside the fixture and runs without the
// compiler too.
TEST(AnalysisCliPlainFiles, NonPeFileStillScansAndAutoRefuses) {
    test::TempDir dir;
    const auto file = (dir / "blob.bin").string();
    // The 64 filler bytes put the image at offset 0x40, the position the plain scan prints.
    writeFile(file, test::concat({test::filler(64, 1), iconImage(32, 4, 0x31)}));
    const auto scan = runCli({"scan", file, "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("\"pe\": false"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("\"region\": \"not-pe\""), std::string::npos);
    EXPECT_NE(runCli({"scan", file}).out.find("at 0x00000040 (64)  not a PE file"),
              std::string::npos);

    writeFile(dir / "new.ico", icoFile({iconImage(32, 4, 0xE3)}));
    // The scan finds images in any bytes, but auto needs icon resources to tell which match
    // belongs to the desktop's icon, and a file that is not PE has none.
    const auto write = runCli({"write", file, (dir / "out.bin").string(), "--icon32",
                               (dir / "new.ico").string(), "--last-operation", "auto"});
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.err.find("not a PE file"), std::string::npos) << write.err;
}

} // namespace
} // namespace orvistan
