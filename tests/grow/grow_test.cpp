// The grow engine on programs made to order: which images it drops and numbers, what it refuses,
// what moves, and that the check of a grown result finds every change it must not accept.
#include "grow/grow.h"
#include "grow/grownreport.h"
#include "grow/resourcebuild.h"
#include "growfixtures.h"
#include "integrity/integrity.h"
#include "pe/icondirectory.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"
#include "storage/inputfile.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <string>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using storage::InputFile;
using test::Bytes;

// Only the test of the full section table reads a prepared program from here; the other tests
// build theirs in memory.
const fs::path programs = ORVISTAN_GROW_PROGRAMS;

// The seed tells images apart in the file. sharedProgram relies on equal seeds giving equal bytes
// when it calls tiny(1) again for the length of image 1.
test::IconImage tiny(std::uint32_t seed) {
    return test::dibImage(16, 16, 4, test::testPattern(16, 16, 15, seed));
}

// A GRPICONDIR naming one 16x16 16-colour image of the given id and length.
Bytes groupNaming(std::uint16_t id, std::uint32_t length) {
    // Six bytes of header (reserved, type 1 for icons, one entry) and a 14-byte entry make 20
    // bytes. The id at the end has only 16 bits, which limits the image ids a group can name.
    Bytes out;
    test::append16le(out, 0);
    test::append16le(out, 1);
    test::append16le(out, 1);
    out.insert(out.end(), {16, 16, 16, 0});
    test::append16le(out, 1);
    test::append16le(out, 4);
    test::append32le(out, length);
    test::append16le(out, id);
    return out;
}

// Gives the first match, or in.size() when there is none, so callers must compare the result with
// the size before they write there.
std::uint64_t find(const Bytes& in, const Bytes& what) {
    const auto at = std::search(in.begin(), in.end(), what.begin(), what.end());
    return static_cast<std::uint64_t>(at - in.begin());
}

// Group #1 of two 16x16 images, group #2 sharing #1's first image, and other resources.
test::PeBuilder sharedProgram(bool pe32Plus = false) {
    // The images get ids 1 and 2 and group #2 names id 1 again. Replacing group #1 may therefore
    // drop image 2 but must keep image 1.
    test::PeBuilder builder(pe32Plus);
    builder.addIconGroup(1, {tiny(1), tiny(2)});
    builder.addResource(test::rtGroupIcon, 2,
                        groupNaming(1, static_cast<std::uint32_t>(tiny(1).bytes.size())));
    builder.addResource(test::rtRcData, "NOTES", Bytes{'k', 'e', 'p', 't'});
    // Type 6 is a string table. Its language, 0x407 (German), differs from that of the other
    // resources, so the program holds more than one language.
    builder.addResource(6, 1, Bytes(40, 7), 0x407);
    return builder;
}

// dir must stay the first member: members are initialised in the order they are declared, and both
// paths are built from it.
struct Files {
    test::TempDir dir;
    fs::path original = dir / "original.exe";
    fs::path result = dir / "grown.exe";
};

// Writes the program over files.original, plans, and writes files.result only if the plan is not
// refused. After a single refused call there is no result; after a second one the result of the
// first is still there.
grow::Plan growInto(Files& files, const Bytes& program, grow::Request request) {
    test::writeBytes(files.original, program);
    const auto input = InputFile::open(files.original);
    auto plan = grow::plan(input, request);
    if (plan.ok())
        (void)grow::write(input, plan, files.result);
    return plan;
}

// Leaves moveAppendedData at its default, so a test with a tail of an unknown kind has to set it.
grow::Request replacing(std::uint32_t group) {
    grow::Request request;
    request.group = pe::ResourceName{true, group, {}};
    request.images = test::standardImages();
    return request;
}

// A resource tree that cannot be read comes back as an empty list, so the search a caller makes
// ends at end() and its assertion fails there.
std::vector<pe::ResourceEntry> resourcesOf(const fs::path& path) {
    const auto file = InputFile::open(path);
    pe::InputFileSource source(file);
    const auto headers = pe::readPeHeaders(source);
    auto entries = pe::readResources(source, *headers);
    return entries ? std::move(entries).value() : std::vector<pe::ResourceEntry>{};
}

// Opens both files again, so bytes a test has changed on disk since growInto are what gets
// checked. It is empty when the pair is not taken for a growth.
std::optional<grow::GrownReport> reportOf(const Files& files) {
    return grow::checkGrown(InputFile::open(files.original), InputFile::open(files.result));
}

// The parameter is sharedProgram's: false builds a PE32 program and true a PE32+ one, whose
// optional headers differ in layout.
class GrowBothKinds : public testing::TestWithParam<bool> {};

TEST_P(GrowBothKinds, NewImagesTakeIdsAboveTheHighestAndASharedImageStays) {
    Files files;
    const auto plan = growInto(files, sharedProgram(GetParam()).build(), replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_EQ(plan.layout.placement, grow::Placement::InPlace);
    // The highest id in use is 2, so five images take 3 to 7. The id of dropped image 2 is not
    // used again.
    EXPECT_EQ(plan.layout.newImageIds, (std::vector<std::uint32_t>{3, 4, 5, 6, 7}));
    // Image 1 is group #2's too, so only image 2 leaves the directory.
    EXPECT_EQ(plan.layout.droppedImageIds, (std::vector<std::uint32_t>{2}));

    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
    // The program has six resources: two images, two groups, NOTES and the strings. Take away the
    // dropped image 2 and the replaced group #1, and four are left to compare.
    EXPECT_EQ(report->resourcesCompared, 4u); // image 1, group #2, NOTES, the string table
    EXPECT_EQ(report->droppedImages, 1u);
    EXPECT_EQ(report->newImages, 5u);

    // The desktop's group, as the reader finds it, lists the five new images at their sizes.
    const auto result = InputFile::open(files.result);
    pe::InputFileSource source(result);
    const auto groups = pe::readIconGroups(source, *pe::readPeHeaders(source)).value();
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].entries.size(), 5u);
    // The entries must follow the order of the request: entry 0 names image 3 and has the length
    // of the first standard image, and so on up to image 7.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(groups[0].entries[i].imageId, 3 + i);
        EXPECT_EQ(groups[0].entries[i].imageSize,
                  plan.layout.treeSize > 0 ? test::standardImages()[i].bytes.size() : 0u);
    }
    EXPECT_EQ(groups[1].entries.size(), 1u);
    EXPECT_EQ(groups[1].entries[0].imageId, 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GrowBothKinds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& kind) {
                             return kind.param ? "Pe32Plus" : "Pe32";
                         });

TEST(Grow, AProgramWithoutAGroupGetsTheLowestFreeIdInItsResourcesLanguage) {
    Files files;
    test::PeBuilder builder;
    // Both resources are in language 0x407, so there is just one language the new group can take
    // over, and it is not the builder's default.
    builder.addResource(test::rtRcData, 1, Bytes{1, 2, 3}, 0x407);
    builder.addResource(6, 1, Bytes(40, 7), 0x407);
    grow::Request request;
    request.images = test::standardImages();
    const auto plan = growInto(files, builder.build(), request);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan.layout.groupCreated);
    EXPECT_EQ(plan.layout.group.text(), "#1");
    EXPECT_EQ(plan.layout.language, 0x407u);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok());
    EXPECT_TRUE(report->groupCreated);
    // The plan has already stated the language; here it is read back from the tree in the written
    // file.
    const auto entries = resourcesOf(files.result);
    const auto group = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.type.number == pe::rtGroupIcon;
    });
    ASSERT_NE(group, entries.end());
    EXPECT_EQ(group->language, 0x407u);
}

TEST(Grow, AGroupMadeBesideOthersTakesTheNextFreeNumber) {
    Files files;
    test::PeBuilder builder;
    // Numbers 1 and 3 are taken. The new group must fill the gap at 2 and not go to 4, one past
    // the highest.
    builder.addIconGroup(1, {tiny(1)});
    builder.addIconGroup(3, {tiny(2)});
    grow::Request request;
    request.images = test::standardImages();
    const auto plan = growInto(files, builder.build(), request);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan.layout.group.text(), "#2");
    EXPECT_TRUE(plan.layout.droppedImageIds.empty());
}

TEST(Grow, RefusesAGroupThatIsNotThere) {
    Files files;
    // The program has groups #1 and #2 only. The refusal must name the group that was asked for,
    // and nothing may be written.
    const auto plan = growInto(files, sharedProgram().build(), replacing(9));
    EXPECT_EQ(plan.refusal, grow::Refusal::GroupNotFound);
    EXPECT_EQ(plan.detail, "#9");
    EXPECT_FALSE(fs::exists(files.result));
}

// Keeps the groups in the order the reader lists them, which the tests on order depend on.
std::vector<pe::IconGroup> groupsOf(const fs::path& path) {
    const auto file = InputFile::open(path);
    pe::InputFileSource source(file);
    return pe::readIconGroups(source, *pe::readPeHeaders(source)).value();
}

// The group FindResourceW finds by name: a binary search over the named groups as listed, each
// compared by its upper-cased UTF-16 units, as the loader does.
std::optional<std::size_t> loaderFinds(const std::vector<pe::IconGroup>& groups,
                                       const std::string& name) {
    // Changes only ASCII letters, which is enough for the names in these tests.
    const auto upper = [](std::string text) {
        for (auto& c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return text;
    };
    // A resource directory lists its named entries before its numbered ones, so the index of the
    // first number is the count of names. Without a number the search covers the whole list.
    const auto named = static_cast<std::size_t>(
        std::find_if(groups.begin(), groups.end(), [](const auto& g) { return g.name.isNumber; }) -
        groups.begin());
    std::size_t low = 0, high = named;
    // The range is half open. In [AAA, BBB, CCC], BBB is met at once at index 1; for AAA, high
    // becomes 1 and the next look is at index 0. An unsorted list can make the search miss a name
    // that is there.
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const auto here = upper(groups[middle].name.name), wanted = upper(name);
        if (here == wanted)
            return middle;
        if (wanted < here)
            high = middle;
        else
            low = middle + 1;
    }
    return std::nullopt;
}

// One order of named groups and the one to replace, which must be among them. The name ends up in
// the test's name.
struct NamedGroups {
    const char* name;
    std::vector<std::string> groups; // in the original's directory order
    std::string replaced;
};

class GrowNamedGroups : public testing::TestWithParam<NamedGroups> {};

// Once the replaced group was put after every other named one: [AAA, BBB] became [BBB, AAA], the
// shell drew BBB's icon and the loader no longer found AAA.
TEST_P(GrowNamedGroups, TheReplacedGroupKeepsItsPlaceAmongTheNamedOnes) {
    Files files;
    test::PeBuilder builder;
    // Each group gets an image of its own, and the next free id is worked out from what
    // addIconGroup returns. No group shares an image, so replacing one leaves the pictures of the
    // others alone.
    std::uint16_t image = 1;
    for (const auto& name : GetParam().groups)
        image = static_cast<std::uint16_t>(
            builder.addIconGroup(name, {tiny(image)}, test::langEnglishUs, image) + 1);
    // A numbered group gives the directory both kinds of entry, so the test also sees that the
    // replaced name stays in front of the numbers.
    builder.addIconGroup(7, {tiny(image)}, test::langEnglishUs, image);
    grow::Request request;
    request.group = pe::ResourceName{false, 0, GetParam().replaced};
    request.images = test::standardImages();
    const auto plan = growInto(files, builder.build(), request);
    ASSERT_TRUE(plan.ok()) << plan.detail;
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());

    const auto before = groupsOf(files.original), after = groupsOf(files.result);
    std::vector<std::string> order;
    for (const auto& group : after)
        order.push_back(group.name.text());
    // The order must be the original's, sorted or not, with the numbered group last.
    auto expected = GetParam().groups;
    expected.push_back("#7");
    EXPECT_EQ(order, expected);
    // The shell's icon is the first group's: the new picture exactly when that one was replaced.
    ASSERT_FALSE(after.empty());
    // A replaced group has as many entries as there are standard images and an untouched one has a
    // single entry, so the count tells which of them comes first.
    EXPECT_EQ(after[0].entries.size() == test::standardImages().size(),
              GetParam().groups[0] == GetParam().replaced);
    const auto found = loaderFinds(after, GetParam().replaced);
    // Compared with the original instead of simply required, because in an unsorted directory the
    // search may have missed a name before the growth as well. For [BBB, AAA] it looks at index 1
    // first and so finds AAA both times.
    EXPECT_EQ(found.has_value(), loaderFinds(before, GetParam().replaced).has_value());
    if (found) {
        EXPECT_EQ(after[*found].entries.size(), test::standardImages().size());
    }
}

// The order is by upper-cased name: apple stands before Bee although the byte for B is smaller
// than the one for a. A name that is the start of another, such as APP and APPLE, comes first.
INSTANTIATE_TEST_SUITE_P(
    Orders, GrowNamedGroups,
    testing::Values(NamedGroups{"TheFirstOfTwo", {"AAA", "BBB"}, "AAA"},
                    NamedGroups{"TheSecondOfTwo", {"AAA", "BBB"}, "BBB"},
                    NamedGroups{"TheMiddleOfThree", {"AAA", "BBB", "CCC"}, "BBB"},
                    NamedGroups{"APrefixOfTheNext", {"APP", "APPLE"}, "APP"},
                    NamedGroups{"MixedCaseSortedUpperCased", {"apple", "Bee"}, "apple"},
                    // A tree some tool wrote unsorted is kept as it was, not put right.
                    NamedGroups{"AnUnsortedOriginal", {"BBB", "AAA"}, "AAA"}),
    [](const testing::TestParamInfo<NamedGroups>& row) { return row.param.name; });

// A name to insert and the index it must get. Index 3 means the end of the list of three.
struct NewName {
    const char* name;
    pe::ResourceName key;
    std::size_t at; // among the groups APPLE, cherry, #2
};

class InsertionPoint : public testing::TestWithParam<NewName> {};

TEST_P(InsertionPoint, ANewNameGoesWhereTheLoadersSearchLooksForIt) {
    // All leaves share one type and one language, so the name alone decides the place.
    const auto leaf = [](pe::ResourceName name) {
        grow::BuildLeaf out;
        out.type = pe::ResourceName{true, pe::rtGroupIcon, {}};
        out.name = std::move(name);
        out.language = test::langEnglishUs;
        return out;
    };
    const std::vector<grow::BuildLeaf> leaves{leaf({false, 0, "APPLE"}), leaf({false, 0, "cherry"}),
                                              leaf({true, 2, {}})};
    EXPECT_EQ(grow::insertionPoint(leaves, leaf(GetParam().key)), GetParam().at);
}

// Zed is the case that tells the two ways of comparing apart. Upper-cased it follows CHERRY and
// gets 2; by its raw bytes Z would come before c and get 1. #1 goes behind both names but before
// #2, hence 2, and #3 goes to the end.
INSTANTIATE_TEST_SUITE_P(Names, InsertionPoint,
                         testing::Values(NewName{"BeforeEveryName", {false, 0, "AARDVARK"}, 0},
                                         NewName{"BetweenUpperCased", {false, 0, "Bee"}, 1},
                                         NewName{"AfterAPrefixOfIt", {false, 0, "APPLES"}, 1},
                                         NewName{
                                             "LowerCaseAfterAnUpperOne", {false, 0, "banana"}, 1},
                                         NewName{"AfterTheLastName", {false, 0, "Zed"}, 2},
                                         NewName{"ANumberAfterTheNames", {true, 1, {}}, 2},
                                         NewName{"ANumberAfterTheLowerOnes", {true, 3, {}}, 3}),
                         [](const testing::TestParamInfo<NewName>& row) { return row.param.name; });

// kind serves twice: as the detail text of the refusal and, when null, as the sign that no refusal
// is expected.
struct TailCase {
    const char* name;
    Bytes tail;
    const char* kind; // nullptr: known or empty, moved without asking
};

class GrowAppended : public testing::TestWithParam<TailCase> {};

TEST_P(GrowAppended, UnknownDataMovesOnlyWhenAskedAndThenByteForByte) {
    const TailCase& c = GetParam();
    Files files;
    auto builder = sharedProgram();
    builder.appendData(c.tail);
    const Bytes program = builder.build();
    auto request = replacing(1);
    auto plan = growInto(files, program, request);
    // The first attempt was made without permission. For a known kind of padding its plan already
    // stands; otherwise it must have been refused, have written nothing, and succeed once the flag
    // is set.
    if (c.kind) {
        EXPECT_EQ(plan.refusal, grow::Refusal::UnknownAppendedData);
        EXPECT_EQ(plan.detail, c.kind);
        EXPECT_FALSE(fs::exists(files.result));
        request.moveAppendedData = true;
        plan = growInto(files, program, request);
    }
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    const auto result = test::readFile(files.result);
    // All added bytes must be accounted for by the plan's growth, and the tail must still end the
    // file, because programs look for such data from the end.
    ASSERT_EQ(result.size(), program.size() + plan.layout.growth());
    EXPECT_TRUE(std::equal(c.tail.begin(), c.tail.end(),
                           result.end() - static_cast<std::ptrdiff_t>(c.tail.size())));
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
}

// The magic must not hold a zero byte, because a string_view made from a literal stops at the
// first one. It must also not be longer than length, or resize would cut it.
Bytes startingWith(std::string_view magic, std::size_t length = 300) {
    Bytes out(magic.begin(), magic.end());
    out.resize(length, 0x5a);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Tails, GrowAppended,
    testing::Values(TailCase{"Zip", startingWith("PK\x03\x04"), "a ZIP archive"},
                    TailCase{"SevenZip", startingWith("7z\xbc\xaf\x27\x1c"), "a 7-Zip archive"},
                    TailCase{"Cabinet", startingWith("MSCF"), "a cabinet archive"},
                    TailCase{"Text", startingWith("payload"),
                             "data of a kind this tool does not know"},
                    TailCase{"ZerosAfterDataOfItsOwn",
                             [] {
                                 // The archive's signature stands at offset 700, after zeros. The
                                 // kind has to be judged from the first data that is not zero, or
                                 // this tail would pass for padding like the 600 zeros of the next
                                 // case.
                                 Bytes out(1000, 0);
                                 out[700] = 'P', out[701] = 'K', out[702] = 3, out[703] = 4;
                                 return out;
                             }(),
                             "a ZIP archive"},
                    TailCase{"OnlyZeros", Bytes(600, 0), nullptr}),
    [](const testing::TestParamInfo<TailCase>& tail) { return tail.param.name; });

TEST(Grow, AnInstallersDataMovesByWholeStepsAndItsCheckIsResealed) {
    Files files;
    test::NsisLayout layout;
    // The installer's data is 5000 equal bytes. It has to move as a block, along with the header
    // in front of it and the check value.
    layout.data = Bytes(5000, 0x33);
    const auto installer = test::nsisInstaller(sharedProgram().build(), layout);
    const auto plan = growInto(files, installer.bytes, replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_TRUE(plan.layout.installerResealed);
    // NSIS searches for its header in steps of 512 bytes, so any other shift would put the header
    // where the installer does not look.
    EXPECT_EQ(plan.layout.tailShift % 512, 0u);
    const auto result = InputFile::open(files.result);
    const auto check = integrity::findNsisCheck(result);
    // Looks the check up afresh in the written file. It must both be valid and lie exactly
    // tailShift further on than in the original.
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->valid);
    EXPECT_EQ(check->headerOffset, installer.headerOffset + plan.layout.tailShift);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
    ASSERT_TRUE(report->integrity.installer);
    EXPECT_TRUE(report->integrity.installer->resultPasses);
}

TEST(GrownCheck, FindsAnInstallerWhoseCheckNoLongerPasses) {
    Files files;
    test::NsisLayout layout;
    layout.data = Bytes(5000, 0x33);
    const auto installer = test::nsisInstaller(sharedProgram().build(), layout);
    const auto plan = growInto(files, installer.bytes, replacing(1));
    ASSERT_TRUE(plan.ok());
    auto bytes = test::readFile(files.result);
    // Flips one bit of the stored check value, at its offset in the original plus the shift. The
    // data it covers stays whole, so the mismatch comes from the stored value alone.
    bytes[static_cast<std::size_t>(installer.crcOffset + plan.layout.tailShift)] ^= 1;
    test::writeBytes(files.result, Bytes(bytes.begin(), bytes.end()));
    const auto report = reportOf(files);
    ASSERT_TRUE(report && report->integrity.installer);
    EXPECT_FALSE(report->integrity.installer->resultPasses);
    EXPECT_FALSE(report->ok());
}

TEST(Grow, ACheckSumThatWasSetIsTheResultsAfterwards) {
    Files files;
    // 0x1234 is not worked out from the program's bytes; it only makes the field non-zero. The
    // result must then carry its own correct sum, whatever the old value was.
    const auto plan = growInto(files, sharedProgram().checkSum(0x1234).build(), replacing(1));
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(plan.layout.checksumRecomputed);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->integrity.checksum.state, integrity::ChecksumFacts::State::Valid);
    EXPECT_TRUE(report->ok());
}

TEST(Grow, TheSecurityDirectoryFollowsAMovedCertificate) {
    Files files;
    auto builder = sharedProgram();
    Bytes program = builder.buildSigned();
    const auto layout = builder.layout();
    const auto plan = growInto(files, program, replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_TRUE(plan.layout.certificateMoves);
    const auto result = InputFile::open(files.result);
    pe::InputFileSource source(result);
    const auto headers = pe::readPeHeaders(source);
    ASSERT_TRUE(headers && headers->certificates);
    // The certificate entry is the one data directory whose address is a file offset and not an
    // RVA. It therefore has to grow by the shift of the tail, and the format wants the
    // certificates on an 8-byte boundary.
    EXPECT_EQ(headers->certificates->rva, layout.endOfSections + plan.layout.tailShift);
    EXPECT_EQ(headers->certificates->rva % 8, 0u);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    // Changed bytes can no longer match the signature. The report states this as a fact about the
    // result, but it does not count as a fault.
    EXPECT_TRUE(report->integrity.signature.broken);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
}

TEST(Grow, ASymbolPointerPastTheEndStaysAsItIs) {
    Files files;
    auto builder = sharedProgram();
    // These zeros count as padding, so they give the growth something to move after the sections
    // without a refusal.
    builder.appendData(Bytes(40, 0));
    Bytes program = builder.build();
    // The offset of the PE signature is stored little-endian at 0x3c; its two low bytes are enough
    // for these small programs. The symbol table's pointer is 12 bytes after the signature and the
    // count of symbols 16 bytes after it.
    const std::size_t peOffset = program[0x3c] | std::size_t{program[0x3d]} << 8;
    test::put32le(program, peOffset + 12, 0xffffffffu);
    test::put32le(program, peOffset + 16, 3);
    const auto plan = growInto(files, program, replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_FALSE(plan.layout.symbolTableMoves);
    const auto result = test::readFile(files.result);
    // The first and the last byte of the pointer are checked. Adding a shift to 0xffffffff would
    // wrap round to a small offset that looks real.
    EXPECT_EQ(result[peOffset + 12], 0xff);
    EXPECT_EQ(result[peOffset + 15], 0xff);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
}

TEST(GrownCheck, ASymbolTableInsideTheHeadersIsJudgedWithThem) {
    Files files;
    Bytes program = sharedProgram().build();
    const std::size_t peOffset = program[0x3c] | std::size_t{program[0x3d]} << 8;
    // Over the resource data directory entry, which the growth rewrites.
    test::put32le(program, peOffset + 12,
                  static_cast<std::uint32_t>(sharedProgram().layout().dataDirectoryOffset - 4));
    // One symbol takes 18 bytes, so from 4 bytes before the directory entry the table covers all 8
    // bytes of that entry. Compared as a symbol table it would seem changed, although growing has
    // to change the entry.
    test::put32le(program, peOffset + 16, 1);
    const auto plan = growInto(files, program, replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
}

TEST(Grow, AnIconIdNoGroupCanNameLeavesTheNewIdsBelowIt) {
    Files files;
    auto builder = sharedProgram();
    // Added as 9 because the id is altered in the finished bytes below. A group entry stores ids
    // in 16 bits, so 0x2f0001 cannot be named by one.
    builder.addResource(test::rtIcon, 9, tiny(5).bytes);
    Bytes program = builder.build();
    // Renumber image 9 to 0x2f0001 in its name directory entry: find its data entry, the
    // language directory pointing at it, and the name entry pointing at that.
    test::writeBytes(files.original, program);
    const auto entries = resourcesOf(files.original);
    const auto nine = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.type.number == pe::rtIcon && entry.name.number == 9;
    });
    ASSERT_NE(nine, entries.end());
    // Offsets inside the resource tree count from its start, whereas find() and entryOffset count
    // from the start of the file. Subtracting base turns the one into the other.
    const std::uint32_t base = builder.layout().resourceOffset;
    // A directory entry is 8 bytes, the key and then the offset, so searching for the pair finds
    // the entry without walking the tree.
    const auto entryAt = [&](std::uint32_t key, std::uint32_t value) {
        Bytes row;
        test::append32le(row, key);
        test::append32le(row, value);
        return find(program, row);
    };
    const auto language =
        entryAt(test::langEnglishUs, static_cast<std::uint32_t>(nine->entryOffset - base));
    // A directory's entries begin 16 bytes after its start, so its only language entry minus 16 is
    // the directory itself. The high bit marks an offset that leads to another directory and not
    // to data.
    const auto name = entryAt(9, 0x80000000u | static_cast<std::uint32_t>(language - 16 - base));
    ASSERT_LT(name, program.size());
    test::put32le(program, static_cast<std::size_t>(name), 0x2f0001);
    const auto plan = growInto(files, program, replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    // Counting 0x2f0001 as the highest id would start the new ones at 0x2f0002, which a group
    // entry would cut to 2. Only ids that a group can name count, so 3 comes next.
    EXPECT_EQ(plan.layout.newImageIds, (std::vector<std::uint32_t>{3, 4, 5, 6, 7}));
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
}

TEST(Grow, RefusesASectionWhoseBytesOverlapTheHeadersItChanges) {
    Files files;
    Bytes program = sharedProgram().build();
    pe::MemorySource source(program);
    // The table's first header is .text's, and the field 20 bytes into a section header is the
    // file offset of the section's stored bytes.
    const auto headers = pe::readPeHeaders(source);
    // .text's stored bytes start at 0 and so take in every header.
    test::put32le(program, headers->sectionTableOffset + 20, 0);
    const auto plan = growInto(files, program, replacing(1));
    EXPECT_EQ(plan.refusal, grow::Refusal::SectionOverHeaders);
    EXPECT_EQ(plan.detail, ".text");
}

TEST(Grow, ANewSectionInAProgramWithoutSectionsComesAfterTheHeaders) {
    Files files;
    test::PeBuilder builder;
    Bytes program = builder.build();
    const auto layout = builder.layout();
    const std::size_t peOffset = program[0x3c] | std::size_t{program[0x3d]} << 8;
    // The count of sections is 6 bytes after the PE signature. Clearing it is not enough: the two
    // old headers of 40 bytes each are zeroed as well, so that the place for the new header is
    // free.
    test::put16le(program, peOffset + 6, 0); // no sections
    std::fill_n(program.begin() + static_cast<std::ptrdiff_t>(layout.sectionTableOffset), 80, 0);
    test::put32le(program, layout.dataDirectoryOffset, 0); // no resources
    test::put32le(program, layout.dataDirectoryOffset + 4, 0);
    test::put32le(program, peOffset + 24 + 56, 0); // SizeOfImage
    // Cuts the file down to its headers, which end at 0x400 where the first section's bytes used
    // to begin.
    program.resize(0x400);
    grow::Request request;
    request.images = test::standardImages();
    const auto plan = growInto(files, program, request);
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_EQ(plan.layout.placement, grow::Placement::NewSection);
    // With no section and a SizeOfImage of 0 there is nothing else to place the tree after. The
    // headers are mapped from address 0, so anything below 0x400 would lie on top of them.
    EXPECT_GE(plan.layout.treeRva, 0x400u);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
}

TEST(Grow, RefusesATreeThatNamesOneResourceTwice) {
    Files files;
    auto builder = sharedProgram();
    // The second RT_RCDATA entry already has the number 9, so renaming NOTES is enough to make the
    // pair.
    builder.addResource(test::rtRcData, 9, Bytes{1});
    Bytes program = builder.build();
    // Rename NOTES's name entry to #9, so RT_RCDATA #9 is listed twice.
    test::writeBytes(files.original, program);
    const auto base = builder.layout().resourceOffset;
    const auto entries = resourcesOf(files.original);
    const auto notes = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return !entry.name.isNumber && entry.name.name == "NOTES";
    });
    ASSERT_NE(notes, entries.end());
    // First find the language entry that leads to NOTES's data entry; the directory that holds it
    // starts 16 bytes earlier.
    Bytes row;
    test::append32le(row, test::langEnglishUs);
    test::append32le(row, static_cast<std::uint32_t>(notes->entryOffset - base));
    const auto language = find(program, row);
    ASSERT_LT(language, program.size());
    // The name entry pointing at NOTES's language directory: its key has the high bit set.
    Bytes pointer;
    test::append32le(pointer, 0x80000000u | static_cast<std::uint32_t>(language - 16 - base));
    const auto name = find(program, pointer);
    ASSERT_LT(name, program.size());
    // The search matched the second half of the name entry. Its key is the 4 bytes before, hence
    // the step back.
    test::put32le(program, static_cast<std::size_t>(name - 4), 9);
    const auto plan = growInto(files, program, replacing(1));
    EXPECT_EQ(plan.refusal, grow::Refusal::ResourcesDamaged);
    EXPECT_EQ(plan.detail, "it names resource #10/#9 twice");
}

TEST(Grow, RefusesAFileAlignmentBeyondTheFormatsLargest) {
    Files files;
    Bytes program = sharedProgram().build();
    const std::size_t peOffset = program[0x3c] | std::size_t{program[0x3d]} << 8;
    // The file alignment lies 36 bytes into the optional header, which starts 24 bytes after the
    // signature. The format allows at most 64 KiB and this is 1 GiB, so the file must be refused
    // before any size is rounded up to it.
    test::put32le(program, peOffset + 24 + 36, 0x40000000u);
    const auto plan = growInto(files, program, replacing(1));
    EXPECT_EQ(plan.refusal, grow::Refusal::NotAProgram);
    EXPECT_FALSE(fs::exists(files.result));
}

TEST(Grow, DataOutsideTheGrownSectionIsCopiedIntoIt) {
    Files files;
    Bytes program = sharedProgram().build();
    test::writeBytes(files.original, program);
    const auto entries = resourcesOf(files.original);
    const auto notes = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return !entry.name.isNumber && entry.name.name == "NOTES";
    });
    ASSERT_NE(notes, entries.end());
    // Its data now lies in the headers' spare bytes, outside .rsrc.
    const std::uint32_t elsewhere = 0x1f0;
    std::copy_n(Bytes{'e', 'l', 's', 'e'}.begin(), 4, program.begin() + elsewhere);
    test::put32le(program, static_cast<std::size_t>(notes->entryOffset), elsewhere);
    const auto plan = growInto(files, program, replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    EXPECT_EQ(plan.layout.placement, grow::Placement::InPlace);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
    const auto after = resourcesOf(files.result);
    const auto moved = std::find_if(after.begin(), after.end(), [](const auto& entry) {
        return !entry.name.isNumber && entry.name.name == "NOTES";
    });
    ASSERT_NE(moved, after.end());
    // The data must have left the headers, and the four bytes read through the new entry must be
    // the ones put there.
    EXPECT_NE(moved->dataRva, elsewhere);
    const auto bytes = test::readFile(files.result);
    EXPECT_EQ(ByteString(bytes.begin() + static_cast<std::ptrdiff_t>(*moved->fileOffset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(*moved->fileOffset + 4)),
              (ByteString{'e', 'l', 's', 'e'}));
}

// A packer keeps some resources in a section of its own, where the file holds its packed stream
// and its stub unpacks the real data at run time: NOTES's data entry is pointed there, into the
// stored bytes or into memory the file does not store.
struct PackedCase {
    const char* name;
    std::uint32_t rva;
    bool stored;
};
void PrintTo(const PackedCase& c, std::ostream* out) {
    *out << c.name;
}

class GrowPackedResource : public testing::TestWithParam<PackedCase> {
protected:
    // sharedProgram's .text widened in memory to the page before .rsrc, NOTES in it.
    Bytes packedProgram(std::uint32_t rva) {
        auto builder = sharedProgram();
        Bytes program = builder.build();
        const auto layout = builder.layout();
        // The field 8 bytes into a section header is its size in memory. With 0x1000, .text covers
        // 0x1000 to 0x1fff and ends where .rsrc begins, although the file stores only 0x200 bytes
        // of it.
        test::put32le(program, static_cast<std::size_t>(layout.sectionTableOffset + 8), 0x1000);
        test::writeBytes(files.original, program);
        const auto entries = resourcesOf(files.original);
        const auto notes = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
            return !entry.name.isNumber && entry.name.name == "NOTES";
        });
        EXPECT_NE(notes, entries.end());
        // For 0x1010 the difference is 0x10, so the bytes go to file offset 0x410. For 0x1800 it
        // is 0x800, past the stored bytes, and there is nothing to write.
        if (rva - 0x1000 < 0x200)
            std::copy_n(Bytes{'p', 'a', 'c', 'k'}.begin(), 4,
                        program.begin() + 0x400 + (rva - 0x1000));
        // A data entry begins with the RVA of its data, so these four bytes redirect NOTES; its
        // length stays 4.
        test::put32le(program, static_cast<std::size_t>(notes->entryOffset), rva);
        return program;
    }
    static std::optional<pe::ResourceEntry> notesOf(const fs::path& path) {
        for (const auto& entry : resourcesOf(path))
            if (!entry.name.isNumber && entry.name.name == "NOTES")
                return entry;
        return std::nullopt;
    }
    Files files;
};

TEST_P(GrowPackedResource, KeepsItsAddressAndItsBytes) {
    const Bytes program = packedProgram(GetParam().rva);
    const auto plan = growInto(files, program, replacing(1));
    ASSERT_TRUE(plan.ok()) << static_cast<int>(plan.refusal) << " " << plan.detail;
    const auto notes = notesOf(files.result);
    ASSERT_TRUE(notes);
    // Unlike data in the headers, which is copied into the tree, data inside another section must
    // stay where it is, because the stub fills that address at run time.
    EXPECT_EQ(notes->dataRva, GetParam().rva);
    EXPECT_EQ(notes->fileOffset.has_value(), GetParam().stored);
    const auto bytes = test::readFile(files.result);
    // Covers all 0x200 stored bytes of .text, not just the four that NOTES points at.
    EXPECT_TRUE(std::equal(program.begin() + 0x400, program.begin() + 0x600, bytes.begin() + 0x400))
        << "the packer's section keeps its bytes";
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->ok()) << (report->faults.empty() ? "" : report->faults.front());
}

TEST_P(GrowPackedResource, VerifyNamesOneMovedAway) {
    const Bytes program = packedProgram(GetParam().rva);
    ASSERT_TRUE(growInto(files, program, replacing(1)).ok());
    // The result's NOTES pointed into the new tree instead, as a copy would be.
    Bytes grown = test::readFile(files.result);
    const auto notes = notesOf(files.result);
    ASSERT_TRUE(notes);
    // 0x2000 is where .rsrc starts. Only the entry changes, so the check has to notice the move by
    // the address.
    test::put32le(grown, static_cast<std::size_t>(notes->entryOffset), 0x2000);
    test::writeBytes(files.result, grown);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    // The message prints addresses with eight hex digits, so 0x1010 is looked for as 0x00001010.
    const std::string expected = "lay at " + [](std::uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", v);
        return std::string(text);
    }(GetParam().rva) + " in section .text and is now at 0x00002000";
    // Looks through all the faults, because pointing the entry elsewhere may give others besides
    // this one.
    EXPECT_TRUE(std::any_of(report->faults.begin(), report->faults.end(), [&](const auto& fault) {
        return fault.find(expected) != std::string::npos;
    })) << (report->faults.empty() ? "no fault" : report->faults.front());
}

INSTANTIATE_TEST_SUITE_P(Where, GrowPackedResource,
                         testing::Values(PackedCase{"in_the_stored_bytes", 0x1010, true},
                                         PackedCase{"in_memory_only", 0x1800, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Grow, RefusesAResourceRunningOutOfItsSection) {
    Files files;
    auto builder = sharedProgram();
    Bytes program = builder.build();
    // Widened so that .text and .rsrc touch in memory. The four bytes from 0x1ffe then end at
    // 0x2002, two in each section, so they can neither stay with one nor be treated as the
    // other's.
    test::put32le(program, static_cast<std::size_t>(builder.layout().sectionTableOffset + 8),
                  0x1000);
    test::writeBytes(files.original, program);
    const auto entries = resourcesOf(files.original);
    const auto notes = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return !entry.name.isNumber && entry.name.name == "NOTES";
    });
    ASSERT_NE(notes, entries.end());
    // Its four bytes start two before .text's end and run into .rsrc.
    test::put32le(program, static_cast<std::size_t>(notes->entryOffset), 0x1ffe);
    const auto plan = growInto(files, program, replacing(1));
    EXPECT_EQ(plan.refusal, grow::Refusal::ResourceAcrossSections);
    EXPECT_EQ(plan.detail, "#10/NOTES");
    EXPECT_FALSE(fs::exists(files.result));
}

// A debug directory (in the headers' spare bytes here) whose entry finds its data after the
// sections, or inside one.
class GrowDebugData : public testing::TestWithParam<bool> {};

TEST_P(GrowDebugData, AfterTheSectionsIsRefusedInsideIsKept) {
    const bool after = GetParam();
    Files files;
    auto builder = sharedProgram();
    // These 16 bytes serve as the debug data when the parameter is true; when it is false they are
    // just a tail.
    builder.appendData(Bytes(16, 0x52));
    Bytes program = builder.build();
    const auto layout = builder.layout();
    pe::MemorySource source(program);
    const auto text = pe::readPeHeaders(source)->sections[0];
    const std::uint32_t table = 0x1e0;     // mapped at the same RVA, before the first section
    // In a debug entry the type is at 12, the size at 16 and the file offset of the data at 24.
    // The case turns on that last field.
    test::put32le(program, table + 12, 2); // CodeView
    test::put32le(program, table + 16, 16);
    test::put32le(program, table + 24,
                  after ? static_cast<std::uint32_t>(layout.endOfSections) : text.rawOffset);
    // dataDirectoryOffset is the resource entry, the third of the directories. The debug entry is
    // four further on, 4 times 8 or 32 bytes, and its size of 28 means one entry.
    test::put32le(program, layout.dataDirectoryOffset + 32, table);
    test::put32le(program, layout.dataDirectoryOffset + 36, 28);
    auto request = replacing(1);
    // Permission to move the tail is given, so a refusal can only come from the debug entry, whose
    // stored file offset would no longer fit the moved data.
    request.moveAppendedData = true;
    const auto plan = growInto(files, program, request);
    if (after) {
        EXPECT_EQ(plan.refusal, grow::Refusal::DebugDataAppended);
        // The detail is the file offset of the debug data, written in decimal.
        EXPECT_EQ(plan.detail, std::to_string(layout.endOfSections));
    } else {
        EXPECT_TRUE(plan.ok()) << plan.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Where, GrowDebugData, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& where) {
                             return where.param ? "AfterTheSections" : "InsideASection";
                         });

TEST(Grow, ASectionTableWithoutRoomForAnotherHeaderIsRefused) {
    Files files;
    Bytes program = test::readFile(programs / "tiny-stripped.exe");
    const auto input = InputFile::open(programs / "tiny-stripped.exe");
    pe::InputFileSource source(input);
    const auto headers = pe::readPeHeaders(source);
    ASSERT_TRUE(headers);
    // A section header takes 40 bytes, so this is the file offset just past the last one, where
    // another header would go.
    const auto slot = headers->sectionTableOffset + headers->sections.size() * 40;
    // Ends exactly where the next header would: still room.
    const auto free = growInto(files, program, replacing(1));
    // The unchanged program must succeed, and with a new section. That shows the refusal below
    // comes from the one changed byte.
    EXPECT_TRUE(free.ok());
    EXPECT_EQ(free.layout.placement, grow::Placement::NewSection);
    // Sets the last of the slot's 40 bytes. A single byte in use is enough to make the slot count
    // as taken.
    program[slot + 39] = 1;
    const auto plan = growInto(files, program, replacing(1));
    EXPECT_EQ(plan.refusal, grow::Refusal::NoRoomForSection);
}

// Each change the check must find, made to a sound grown result.
struct Tamper {
    const char* name;
    // Where to flip a byte of the result, given the plan and the original.
    std::uint64_t (*where)(const grow::Plan&, const Bytes& original, const Bytes& result);
};

class GrownCheckFinds : public testing::TestWithParam<Tamper> {};

TEST_P(GrownCheckFinds, AChangeOutsideTheRepaintedGroup) {
    Files files;
    auto builder = sharedProgram();
    builder.appendData(Bytes(200, 0x44));
    auto request = replacing(1);
    request.moveAppendedData = true;
    const Bytes program = builder.build();
    const auto plan = growInto(files, program, request);
    ASSERT_TRUE(plan.ok());
    // The result has to pass before the flip; otherwise the failure below would prove nothing
    // about the change.
    ASSERT_TRUE(reportOf(files)->ok());
    auto result = test::readFile(files.result);
    Bytes bytes(result.begin(), result.end());
    const auto at = GetParam().where(plan, program, bytes);
    // Also catches a pattern that find() did not meet, since it then gives the size of the file.
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= 0x01;
    test::writeBytes(files.result, bytes);
    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->ok());
}

// Each change lies in another part of the file that the check has to compare: a resource that was
// kept, the tail, code, a new picture, the headers and the bytes of the old resource section.
INSTANTIATE_TEST_SUITE_P(
    Changes, GrownCheckFinds,
    testing::Values(Tamper{"KeptResource",
                           [](const grow::Plan&, const Bytes&, const Bytes& result) {
                               return find(result, Bytes{'k', 'e', 'p', 't'});
                           }},
                    Tamper{"AppendedData",
                           [](const grow::Plan&, const Bytes&, const Bytes& result) {
                               // The tail is 200 bytes long and ends the file, so 10 bytes before
                               // the end is well inside it.
                               return static_cast<std::uint64_t>(result.size() - 10);
                           }},
                    Tamper{"CodeSection",
                           [](const grow::Plan&, const Bytes& original, const Bytes&) {
                               // Growing does not move the sections in front of the resources, so
                               // the offset read from the original holds in the result too.
                               pe::MemorySource source(original);
                               return std::uint64_t{
                                   pe::readPeHeaders(source)->sections[0].rawOffset};
                           }},
                    Tamper{"NewImage",
                           [](const grow::Plan&, const Bytes&, const Bytes& result) {
                               // The first new image's width, in its header.
                               const auto images = test::standardImages();
                               const Bytes image(images[0].bytes.begin(), images[0].bytes.end());
                               // A DIB header begins with its own length in 4 bytes, and the width
                               // follows.
                               return find(result, image) + 4;
                           }},
                    Tamper{"Header", [](const grow::Plan&, const Bytes&,
                                        const Bytes&) { return std::uint64_t{0x40}; }},
                    Tamper{"OldSectionBytes",
                           [](const grow::Plan& plan, const Bytes&, const Bytes&) {
                               // Growth in place puts the new bytes right behind the old stored
                               // ones. Going back by the old size gives the start of the section,
                               // and 2 more lands inside its old bytes.
                               return plan.sectionBytesOffset - plan.layout.oldRawSize + 2;
                           }}),
    [](const testing::TestParamInfo<Tamper>& tamper) { return tamper.param.name; });

// A result listing two named groups the other way round keeps every byte of every resource, yet
// the loader's search and the shell's first group both read it differently.
TEST(GrownCheck, RefusesNamedGroupsInAnotherOrderThanTheOriginals) {
    Files files;
    test::PeBuilder builder;
    builder.addIconGroup("AAA", {tiny(1)}, test::langEnglishUs, 1);
    builder.addIconGroup("BBB", {tiny(2)}, test::langEnglishUs, 2);
    grow::Request request;
    request.group = pe::ResourceName{false, 0, "AAA"};
    request.images = test::standardImages();
    ASSERT_TRUE(growInto(files, builder.build(), request).ok());
    ASSERT_TRUE(reportOf(files)->ok());

    auto read = test::readFile(files.result);
    Bytes bytes(read.begin(), read.end());
    pe::MemorySource source(bytes);
    const auto headers = pe::readPeHeaders(source);
    // The directory entry holds an RVA while the edit needs a file offset; 16 is the length of the
    // root directory's header.
    const auto root = pe::rvaToFileOffset(*headers, headers->resources->rva, 16);
    ASSERT_TRUE(root);
    const auto u32 = [&](std::uint64_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
               std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
    };
    // A directory counts its named entries at 12 and its numbered ones at 14. The low byte of each
    // count is enough for this small tree.
    const std::size_t types = std::size_t{bytes[*root + 12]} + bytes[*root + 14];
    std::optional<std::uint64_t> names;
    // Entries start at 16 and take 8 bytes: the type and then the offset of its directory. The
    // mask removes the bit that marks a directory, and the rest counts from the root.
    for (std::size_t i = 0; i < types; ++i)
        if (u32(*root + 16 + 8 * i) == pe::rtGroupIcon)
            names = *root + (u32(*root + 20 + 8 * i) & 0x7fffffffu);
    ASSERT_TRUE(names);
    ASSERT_EQ(bytes[*names + 12], 2); // two named entries
    // Exchanges the first entry, bytes 16 to 23, with the second, 24 to 31. Each still leads to
    // its own name and group, so nothing but the order changes.
    std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(*names + 16),
                     bytes.begin() + static_cast<std::ptrdiff_t>(*names + 24),
                     bytes.begin() + static_cast<std::ptrdiff_t>(*names + 24));
    test::writeBytes(files.result, bytes);

    const auto report = reportOf(files);
    ASSERT_TRUE(report);
    // Exactly one fault: the contents are all intact, so only the comparison of the order may
    // object.
    ASSERT_EQ(report->faults.size(), 1u);
    EXPECT_EQ(report->faults[0],
              "the result lists the names of the resources of type #14 in another order than "
              "the original");
}

TEST(GrownCheck, DoesNotTakeAnInPlaceRepaintForAGrowth) {
    Files files;
    const Bytes program = sharedProgram().build();
    test::writeBytes(files.original, program);
    Bytes same = program;
    // The file keeps its length and differs in one bit. The check must decline the pair with an
    // empty answer, and not report a growth with faults.
    same[same.size() / 2] ^= 1;
    test::writeBytes(files.result, same);
    EXPECT_FALSE(reportOf(files));
}

} // namespace
} // namespace orvistan
