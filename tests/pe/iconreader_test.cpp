/*
 * Runs the icon readers over programs and icon files built for each test, so the right offsets and
 * image bytes are known beforehand. listIcons picks one image per group, and iconAsIcoFile returns
 * the image at a given position of that listing as an icon file of its own. Headers, resources and
 * group directories are also checked directly. Two outcomes are kept apart throughout: an empty
 * optional for a file that cannot be read as a program or icon, and a present but empty list for a
 * valid file with no icon to show.
 */
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/iconreader.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"
#include "pebuilder.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace orvistan::pe {
namespace {

using test::dibImage;
using test::IconImage;
using test::pngImage;
using test::testPattern;

// Up to 8 bits the pattern is limited to the last palette index, (1 << bits) - 1, which is 15 for
// 4 bits. Deeper images take a fixed 40 instead; shifting a 32-bit value by 32 would be undefined.
// The seed tells apart images of equal size and depth.
IconImage dib(std::uint32_t side, std::uint16_t bits, std::uint32_t seed = 1) {
    return dibImage(side, side, bits,
                    testPattern(side, side, bits <= 8 ? (1u << bits) - 1 : 40, seed));
}

std::vector<std::string> groupNames(const std::vector<IconInfo>& icons) {
    std::vector<std::string> names;
    for (const auto& icon : icons)
        names.push_back(icon.group);
    return names;
}

std::string describe(const IconImageInfo& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height) + " " +
           std::to_string(image.bitCount) + (image.png ? " png" : "");
}

// Skips the 6-byte file header and one 16-byte directory entry, 6 + 16 = 22. This holds only for a
// file with exactly one image, and the input must have at least 22 bytes.
ByteString onlyImageOf(const ByteString& ico) {
    return ByteString(ico.begin() + 22, ico.end());
}

// The parameter selects the executable format: false builds a PE32 program, true a PE32+ one.
class ProgramIcons : public testing::TestWithParam<bool> {};

TEST_P(ProgramIcons, GroupsComeInDirectoryOrderNamedFirstEachShownByItsBest32x32) {
    test::PeBuilder builder(GetParam());
    const IconImage small4 = dib(16, 4), large4 = dib(32, 4, 2), large8 = dib(32, 8, 3);
    const IconImage big32 = dib(48, 32, 4), large32 = dib(32, 32, 5);
    const IconImage png256 = pngImage(256, 256, testPattern(256, 256, 50));
    // The group numbered 7 is added before 2, and MAINICON before APP. The expected listing keeps
    // that order within names and within numbers, so a reader that sorted the groups would fail
    // here.
    builder.addIconGroup(7, {small4, large4, large8});
    builder.addIconGroup("MAINICON", {big32, small4, large32});
    builder.addIconGroup(2, {png256});
    builder.addIconGroup("APP", {small4});
    // An icon file stored as plain data is not an icon group and must not show up in the listing.
    builder.addResource(test::rtRcData, 1, test::icoFile({large4}));
    test::TempDir dir;
    const auto path = dir / "program.exe";
    test::writeBytes(path, builder.build());

    const auto icons = listIcons(path);
    ASSERT_TRUE(icons);
    EXPECT_EQ(groupNames(*icons), (std::vector<std::string>{"MAINICON", "APP", "#7", "#2"}));
    std::vector<std::string> chosen;
    for (const auto& icon : *icons)
        chosen.push_back(describe(icon.chosen));
    EXPECT_EQ(chosen,
              (std::vector<std::string>{"32x32 32", "16x16 4", "32x32 8", "256x256 32 png"}));

    // Follows the order of the listing, not the order of adding, because iconAsIcoFile counts
    // positions in the listing.
    const std::vector<const IconImage*> expected{&large32, &small4, &large8, &png256};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto ico = iconAsIcoFile(path, i);
        ASSERT_TRUE(ico) << i;
        EXPECT_EQ(onlyImageOf(*ico), expected[i]->bytes) << i;
    }
    EXPECT_FALSE(iconAsIcoFile(path, expected.size()));
}

// Both the appended data and the BLOB resource hold a well-formed icon file, so a reader that
// searched for icon bytes instead of group resources would report one.
TEST_P(ProgramIcons, DllWithAppendedDataAndNoIconsHasNone) {
    test::PeBuilder builder(GetParam());
    builder.dll().appendData(test::icoFile({dib(32, 4)}));
    builder.addResource(test::rtRcData, "BLOB", test::icoFile({dib(32, 4)}));
    const ByteString program = builder.build();
    MemorySource source(program);
    const auto icons = listIcons(source);
    ASSERT_TRUE(icons);
    EXPECT_TRUE(icons->empty());
}

// A missing resource section is an ordinary state and not a failure, hence a present but empty
// list.
TEST_P(ProgramIcons, ProgramWithoutResourceSectionHasNoIcons) {
    const ByteString program = test::PeBuilder(GetParam()).build();
    MemorySource source(program);
    const auto icons = listIcons(source);
    ASSERT_TRUE(icons);
    EXPECT_TRUE(icons->empty());
}

TEST_P(ProgramIcons, ImageIsTakenInTheGroupsLanguageWhenThereAreSeveral) {
    // Two groups in different languages that both name image 1: each finds its own.
    test::PeBuilder builder(GetParam());
    // Size and depth are the same in both, so only the bytes can reveal that the wrong image was
    // taken.
    const IconImage german = dib(32, 4, 8), english = dib(32, 4, 9);
    // 0x407 and 0x409 are the Windows language ids for German and US English. The final 1 gives
    // both images the same id, which leaves the language as the only thing that separates them.
    builder.addIconGroup(1, {german}, 0x407, 1);
    builder.addIconGroup(2, {english}, 0x409, 1);
    const ByteString program = builder.build();
    MemorySource source(program);
    ASSERT_EQ(listIcons(source)->size(), 2u);
    EXPECT_EQ(onlyImageOf(*iconAsIcoFile(source, 0)), german.bytes);
    EXPECT_EQ(onlyImageOf(*iconAsIcoFile(source, 1)), english.bytes);
}

INSTANTIATE_TEST_SUITE_P(Pe, ProgramIcons, testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Pe32Plus" : "Pe32"; });

// Counts the bytes a reader asks for.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::span<const std::uint8_t> bytes) : m_inner(bytes) {}
    [[nodiscard]] std::uint64_t size() const override { return m_inner.size(); }
    std::uint64_t fetched = 0;

protected:
    // Counts the requested length before the inner fetch, so failed reads and repeated reads of
    // the same bytes add to the total too. When the inner source has no such range, out is left
    // untouched and false is returned.
    bool readAt(std::uint64_t at, std::span<std::uint8_t> out) override {
        fetched += out.size();
        const auto bytes = m_inner.fetch(at, out.size());
        if (bytes)
            std::copy(bytes->begin(), bytes->end(), out.begin());
        return bytes.has_value();
    }

private:
    MemorySource m_inner;
};

TEST(ProgramIcons, OnlyHeadersDirectoryAndTheChosenImageAreRead) {
    test::PeBuilder builder(true);
    const IconImage small = dib(16, 4), large = dib(32, 32);
    // One 16 MiB block sits among the resources and another behind the sections, so a reader that
    // loads either of them goes far beyond the 4096 bytes allowed below.
    builder.addResource(test::rtRcData, 1, ByteString(16u << 20, 0x11));
    builder.addIconGroup(1, {small, large});
    builder.appendData(ByteString(16u << 20, 0x22));
    const ByteString program = builder.build();

    CountingSource listing(program);
    ASSERT_EQ(listIcons(listing)->size(), 1u);
    EXPECT_LT(listing.fetched, 4096u);

    // A fresh counter leaves out the listing's reads. The allowance grows by the size of the 32x32
    // image alone, as that is the one chosen.
    CountingSource extracting(program);
    ASSERT_TRUE(iconAsIcoFile(extracting, 0));
    EXPECT_LT(extracting.fetched, 4096u + large.bytes.size());
}

TEST(ProgramStructure, HeadersSectionsAndResourcesAreReported) {
    test::PeBuilder builder(true);
    builder.checkSum(0x1234abcd).appendData(ByteString(100, 0xee));
    const IconImage a = dib(32, 4), b = dib(16, 4);
    builder.addIconGroup("ICON", {a, b});
    builder.addResource(test::rtRcData, 5, ByteString{1, 2, 3});
    const ByteString program = builder.build();
    const test::PeLayout layout = builder.layout();
    MemorySource source(program);

    const auto headers = readPeHeaders(source);
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->pe32Plus);
    EXPECT_EQ(headers->checkSum, 0x1234abcdu);
    EXPECT_EQ(headers->checkSumOffset, layout.checkSumOffset);
    EXPECT_EQ(headers->endOfSections, layout.endOfSections);
    // The 100 appended bytes lie behind the last section, so they count towards the file's length
    // but not towards endOfSections.
    EXPECT_EQ(headers->endOfSections + 100, program.size());
    ASSERT_EQ(headers->sections.size(), 2u);
    EXPECT_EQ(headers->sections[1].name, ".rsrc");
    EXPECT_EQ(headers->sections[1].rawOffset, layout.resourceOffset);
    EXPECT_EQ(headers->sections[1].virtualAddress, layout.resourceRva);

    const auto entries = readResources(source, *headers);
    ASSERT_TRUE(entries);
    // The four are the two images, their group directory and the data block, which was added last
    // and is expected at index 3.
    ASSERT_EQ(entries->size(), 4u);
    const ResourceEntry& data = (*entries)[3];
    EXPECT_EQ(data.type.number, rtRcData);
    EXPECT_EQ(data.name.number, 5u);
    EXPECT_EQ(data.language, 0x409u);
    ASSERT_TRUE(data.fileOffset);
    EXPECT_EQ(source.fetch(*data.fileOffset, data.size), (ByteString{1, 2, 3}));

    const auto groups = readIconGroups(source, *headers);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].name.text(), "ICON");
    ASSERT_EQ((*groups)[0].entries.size(), 2u);
    // This entry describes b: 4 bits make 16 colours, and image ids count up from 1 in the order
    // the images were given, so the second has id 2.
    const IconDirEntry& second = (*groups)[0].entries[1];
    EXPECT_EQ(second.width, 16);
    EXPECT_EQ(second.bitCount, 4);
    EXPECT_EQ(second.colourCount, 16);
    EXPECT_EQ(second.imageId, 2);
    ASSERT_TRUE(second.imageOffset);
    // imageOffset is already a position in the file, so the image can be fetched without another
    // walk through the resources.
    EXPECT_EQ(source.fetch(*second.imageOffset, second.imageSize), b.bytes);
}

// The 64-pixel image loses by size despite its 32 bits. Of the two 32x32 images the 24-bit one
// wins as the deepest available. The group name is empty because an icon file has no named groups.
TEST(IconFile, IsOneIconShownByItsBest32x32Image) {
    const IconImage small = dib(16, 8), large4 = dib(32, 4), large24 = dib(32, 24),
                    big = dib(64, 32);
    const ByteString ico = test::icoFile({small, large4, big, large24});
    MemorySource source(ico);
    const auto icons = listIcons(source);
    ASSERT_TRUE(icons);
    ASSERT_EQ(icons->size(), 1u);
    EXPECT_EQ((*icons)[0].group, "");
    EXPECT_EQ(describe((*icons)[0].chosen), "32x32 24");
    const auto one = iconAsIcoFile(source, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, test::icoFile({large24}));
}

TEST(IconFile, AssembledFileDescribesItsImageByTheImagesOwnHeader) {
    // The directory lies about the image (says 16x16, 1 bit); the image header wins.
    ByteString ico = test::icoFile({dib(32, 8)});
    // Bytes 6 and 7 are the width and height of the first directory entry, right behind the 6-byte
    // header; its bit count starts 6 bytes into the entry, at 12.
    ico[6] = 16;
    ico[7] = 16;
    test::put16le(ico, 12, 1);
    MemorySource source(ico);
    const auto one = iconAsIcoFile(source, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, test::icoFile({dib(32, 8)}));
}

struct ChoiceCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> images; // side, bits
    std::size_t expected;
};

void PrintTo(const ChoiceCase& row, std::ostream* out) {
    *out << row.name;
}

class LargeIconChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(LargeIconChoice, PicksWhatTheDesktopShowsAt32) {
    std::vector<IconDirEntry> entries;
    for (const auto& [side, bits] : GetParam().images) {
        IconDirEntry entry;
        entry.width = entry.height = static_cast<std::uint8_t>(side == 256 ? 0 : side);
        entry.bitCount = bits;
        // Any offset and size will do, as bestLargeIconEntry gets only the entries and no source
        // to read from.
        entry.imageOffset = 100;
        entry.imageSize = 10;
        entries.push_back(entry);
    }
    EXPECT_EQ(bestLargeIconEntry(entries), GetParam().expected);
}

// At 32, side 256 is 224 away and 24 only 8. In the last row both images are too large, so 128
// wins; if a stored 0 were taken as no width at all, the first image would seem to fit and index 0
// would come out.
INSTANTIATE_TEST_SUITE_P(
    Entries, LargeIconChoice,
    testing::Values(ChoiceCase{"exact_size_beats_depth", {{48, 32}, {32, 4}, {16, 32}}, 1},
                    ChoiceCase{"display_depth_at_32", {{32, 4}, {32, 32}, {32, 8}}, 1},
                    ChoiceCase{"first_of_equals", {{32, 8}, {32, 8}}, 0},
                    ChoiceCase{"smaller_wins_a_tie_in_distance", {{24, 32}, {40, 32}}, 0},
                    ChoiceCase{"closer_smaller_beats_far_larger", {{256, 32}, {24, 4}}, 1},
                    ChoiceCase{"zero_means_256", {{256, 32}, {128, 32}}, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(LargeIconChoice, AMissingImageIsNotStoodInForByAnother) {
    // The desktop looks the chosen image up and draws nothing when it is missing; a browser that
    // took another image would show an icon the desktop never does.
    std::vector<IconDirEntry> entries(2);
    entries[0].width = entries[0].height = 32;
    entries[1].width = entries[1].height = 16;
    // The offset is optional, so 0 is a set position and this image counts as present, whereas
    // entries[0] has its offset left unset.
    entries[1].imageOffset = 0;
    entries[1].imageSize = 40;
    EXPECT_EQ(bestLargeIconEntry(entries), 0u);
}

TEST(IconFile, AChosenImageOutsideTheFileLeavesTheIconOut) {
    // Found by fuzzing: the 32x32 image the desktop would take points past the end.
    ByteString ico = test::icoFile({dib(16, 8), dib(32, 8)});
    // 6 + 16 + 12 = 34 is the offset field of the second entry: past the header and the first
    // entry, then 12 bytes in. Setting it to the file's size makes the 32x32 image start exactly
    // at the end.
    test::put32le(ico, 6 + 16 + 12, static_cast<std::uint32_t>(ico.size()));
    MemorySource source(ico);
    const auto icons = listIcons(source);
    ASSERT_TRUE(icons);
    // The file still parses as an icon file, so the list is present, and the intact 16x16 image is
    // not used as a substitute.
    EXPECT_TRUE(icons->empty());
    EXPECT_FALSE(iconAsIcoFile(source, 0));
}

TEST(IconReader, FilesThatAreNeitherProgramsNorIconsAreRefused) {
    test::TempDir dir;
    // In turn: an empty file, a bare MZ signature, 4096 zero bytes, and an icon-like header whose
    // type field is 2, which marks a cursor, where an icon has 1.
    for (const ByteString& bytes :
         {ByteString{}, ByteString{'M', 'Z'}, ByteString(4096, 0), ByteString{0, 0, 2, 0, 1, 0}}) {
        test::writeBytes(dir / "file", bytes);
        EXPECT_FALSE(listIcons(dir / "file"));
        EXPECT_FALSE(iconAsIcoFile(dir / "file", 0));
    }
    EXPECT_FALSE(listIcons(dir / "missing.exe"));
    // A directory exists but cannot be read as a file, and it is refused just like a missing path.
    EXPECT_FALSE(listIcons(dir.path()));
}

} // namespace
} // namespace orvistan::pe

namespace orvistan::pe {
namespace {

// A program whose file is cut short after it was opened: every reader lets the file's failure
// rise with the path and the reason, rather than passing it off as a damaged program, whichever
// part of the file it was reading.
struct CutCase {
    const char* name;
    bool fromResources; // keep counts from the resource directory's start
    std::uint64_t keep; // bytes left in the file
};
void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadersOfACutFile : public testing::TestWithParam<CutCase> {};

TEST_P(ReadersOfACutFile, LetTheFileFailureRise) {
    test::TempDir dir;
    test::PeBuilder builder;
    builder.addIconGroup(1, {dibImage(32, 32, 4, testPattern(32, 32, 15)),
                             pngImage(48, 48, testPattern(48, 48, 30))});
    const auto path = dir / "app.exe";
    test::writeBytes(path, builder.build());
    // The file must be opened before it is cut, so that the loss shows up during reading and not
    // on opening.
    const auto file = storage::InputFile::open(path);
    // A cut in the headers is counted from the start of the file, the others from the resource
    // directory: keep = 8 leaves half of that directory's 16-byte header.
    const auto keep =
        GetParam().keep + (GetParam().fromResources ? builder.layout().resourceOffset : 0);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(keep)), 0);
    const std::string expected =
        "Cannot read file " + path.string() + ":\nFile was cut short while it was read.";
    // Gives each reader a new source over the same open file and turns the outcome into text, so a
    // reader that swallows the error shows up as "no failure" in the comparison. Other exception
    // types are not caught here and fail the test through gtest.
    const auto failure = [&](const auto& read) {
        try {
            InputFileSource source(file);
            (void)read(source);
        } catch (const FileError& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure([](ByteSource& source) { return readIconListing(source); }), expected);
    EXPECT_EQ(failure([](ByteSource& source) { return groupAsIcoFile(source, 0); }), expected);
    EXPECT_EQ(failure([](ByteSource& source) { return iconAsIcoFile(source, 0); }), expected);
    // The desktop's extraction, which has no one to tell, gives no icon.
    EXPECT_FALSE(listIcons(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Cuts, ReadersOfACutFile,
                         testing::Values(CutCase{"in_the_headers", false, 100},
                                         CutCase{"nothing_left", false, 0},
                                         CutCase{"in_the_resource_directory", true, 8},
                                         CutCase{"in_the_group_directory", true, 200}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan::pe
