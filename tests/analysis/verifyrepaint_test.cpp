#include "analysis/verifyreport.h"
#include "pe/iconchoice.h"
#include "pebuilder.h"
#include "runcli.h"

#include "tempdir.h"

#include "pe/bytesource.h"
#include <gtest/gtest.h>

#include <set>

#include <algorithm>

namespace orvistan::analysis {
namespace {

// The source lives only for the length of the call, so the returned map has to stand without it;
// the tests go on using the map long afterwards.
analysis::ProgramMap mapOf(const ByteString& bytes) {
    pe::MemorySource source(bytes);
    return analysis::mapProgram(source);
}

// A desktop group holding every kind of image the desktop draws, and a second group.
struct Repaintable {
    // Tests address images by position from zero: in group 0, image 1 is the 4-bit 32x32, image 2
    // the 32-bit 32x32, image 3 the 48x48 and image 4 the PNG. Inserting or reordering images here
    // shifts the numbers they expect.
    Repaintable() {
        test::PeBuilder builder;
        builder.addIconGroup(1, {test::dibImage(16, 16, 4, test::testPattern(16, 16, 16)),
                                 test::dibImage(32, 32, 4, test::testPattern(32, 32, 16)),
                                 test::dibImage(32, 32, 32, test::testPattern(32, 32, 200)),
                                 test::dibImage(48, 48, 32, test::testPattern(48, 48, 200)),
                                 test::pngImage(256, 256, test::testPattern(256, 256, 50))});
        builder.addIconGroup(2, {test::dibImage(32, 32, 8, test::testPattern(32, 32, 200, 3))});
        bytes = builder.build();
        map = mapOf(bytes);
    }

    // Every byte of an image of group g after its header (40 bytes, or a PNG's IHDR) changed.
    void repaint(ByteString& result, std::size_t g, std::size_t i) const {
        const auto& resource = map.resources[*imageResource(map, g, i)];
        // 33 is the 8-byte PNG signature plus the 25-byte IHDR chunk, so a PNG keeps its stated
        // size. In a DIB the same start leaves width, height and bit count alone. XOR with a
        // nonzero value changes each byte it touches, whatever it held, but a second call on the
        // same image would put the old bytes back.
        for (std::size_t at = resource.offset + 33; at < resource.offset + resource.size; ++at)
            result[at] ^= 0x55;
    }

    ByteString bytes;
    ProgramMap map;
};

TEST(VerifyRepaint, EveryImageOfAGroupChangedIsAnImageChange) {
    const Repaintable program;
    ByteString result = program.bytes;
    for (std::size_t i = 0; i < 5; ++i)
        program.repaint(result, 0, i);
    const auto report = verifyResult(test::OpenFile(program.bytes), test::OpenFile(result));
    EXPECT_TRUE(report.onlyImageBlocks());
    EXPECT_EQ(report.otherRanges, 0u);
    ASSERT_EQ(report.repainted.size(), 1u);
    EXPECT_EQ(report.repainted[0].group, 0u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(report.repainted[0].images, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // Runs inside one image make one stretch, however many there are.
    EXPECT_LE(report.rangeCount, 6u);
    ASSERT_EQ(report.windowsShows.size(), std::size(pe::reportedSizes));
    for (std::size_t s = 0; s < report.windowsShows.size(); ++s) {
        EXPECT_TRUE(report.windowsShows[s].replaced) << report.windowsShows[s].pixels;
        EXPECT_TRUE(report.wineShows[s].replaced) << report.wineShows[s].pixels;
    }
    // Ties index 3 to the 32-pixel size. The next test uses the same index without repeating this
    // check.
    EXPECT_EQ(report.windowsShows[3].pixels, 32u);
    EXPECT_EQ(report.windowsShows[3].image, 2u); // the 32-bit 32x32
    EXPECT_EQ(report.windowsShows[7].image, 4u); // the PNG at 256
    EXPECT_EQ(report.wineShows[5].image, 3u);    // 48 at 48
}

TEST(VerifyRepaint, ReportsWhichImagesWereReplacedAtEachSize) {
    const Repaintable program;
    ByteString result = program.bytes;
    program.repaint(result, 0, 1); // only the 16-colour 32x32
    program.repaint(result, 1, 0); // and the other group's image
    const auto report = verifyResult(test::OpenFile(program.bytes), test::OpenFile(result));
    EXPECT_TRUE(report.onlyImageBlocks());
    ASSERT_EQ(report.repainted.size(), 2u);
    // Image 1 is listed although the 32-pixel size shows image 2: this list records whose bytes
    // changed, while windowsShows and wineShows record what is drawn.
    EXPECT_EQ(report.repainted[0].images, std::vector<std::size_t>{1});
    EXPECT_EQ(report.repainted[1].group, 1u);
    // Windows and wine draw the 32-bit image at 32, which was left as it was.
    EXPECT_EQ(report.windowsShows[3].image, 2u);
    EXPECT_FALSE(report.windowsShows[3].replaced);
    EXPECT_FALSE(report.wineShows[3].replaced);
}

// One way to damage a result. The lambdas below capture nothing, which is what lets them convert
// to this plain function pointer; what they need comes in through the two parameters.
struct Fault {
    const char* name;
    void (*apply)(const Repaintable& program, ByteString& result);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Fault.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Fault& row, std::ostream* out) {
    *out << row.name;
}

class VerifyRepaintRefuses : public testing::TestWithParam<Fault> {};

TEST_P(VerifyRepaintRefuses, AChangeThatIsNoRepaint) {
    const Repaintable program;
    ByteString result = program.bytes;
    GetParam().apply(program, result);
    const auto report = verifyResult(test::OpenFile(program.bytes), test::OpenFile(result));
    EXPECT_FALSE(report.onlyImageBlocks());
    EXPECT_GT(report.otherRanges, 0u);
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores, so a new row must not use spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    Faults, VerifyRepaintRefuses,
    testing::Values(Fault{"depth_in_the_header_changed",
                          [](const Repaintable& p, ByteString& r) {
                              // Byte 14 of a DIB header is the low byte of the bit count. Image 2
                              // has 32 bits, so 24 is a real change and the pixels no longer match
                              // the stated depth.
                              r[p.map.resources[*imageResource(p.map, 0, 2)].offset + 14] = 24;
                          }},
                    Fault{"png_size_changed",
                          [](const Repaintable& p, ByteString& r) {
                              // A PNG states its width big-endian in bytes 16 to 19. For 256 these
                              // are 0, 0, 1, 0, and setting the last one to 128 makes the width
                              // 384.
                              r[p.map.resources[*imageResource(p.map, 0, 4)].offset + 19] = 128;
                          }},
                    Fault{"one_run_across_two_images",
                          [](const Repaintable& p, ByteString& r) {
                              const auto& first = p.map.resources[*imageResource(p.map, 0, 2)];
                              const auto& second = p.map.resources[*imageResource(p.map, 0, 3)];
                              // The run starts in the last 4 bytes of image 2, crosses whatever
                              // lies between, and ends 4 bytes past the 40-byte header of image 3.
                              // This needs image 3 to follow image 2 in the file.
                              for (auto at = first.offset + first.size - 4; at < second.offset + 44;
                                   ++at)
                                  r[at] ^= 0xff;
                          }},
                    Fault{"group_directory_changed",
                          [](const Repaintable& p, ByteString& r) {
                              // The directory starts with a 6-byte header, so offset 6 is the
                              // width byte of its first entry. No image byte changes here.
                              const auto group = std::find_if(
                                  p.map.resources.begin(), p.map.resources.end(),
                                  [](const auto& res) { return res.type == "GROUP_ICON"; });
                              r[group->offset + 6] ^= 0x01;
                          }}),
    [](const auto& row) { return std::string(row.param.name); });

// A GRPICONDIR listing images by number, each 32x32 at 4 bits.
ByteString
groupDirectory(const std::vector<std::pair<const test::IconImage*, std::uint32_t>>& images) {
    // The header takes 6 bytes and an entry 14, so two images give 34 bytes. An entry ends in a
    // 16-bit resource number, where an .ico file has a 32-bit file offset.
    ByteString out;
    test::append16le(out, 0);
    test::append16le(out, 1);
    test::append16le(out, static_cast<std::uint32_t>(images.size()));
    for (const auto& [image, id] : images) {
        out.push_back(static_cast<std::uint8_t>(image->width));
        out.push_back(static_cast<std::uint8_t>(image->height));
        out.push_back(16);
        out.push_back(0);
        test::append16le(out, 1);
        test::append16le(out, image->bitCount);
        test::append32le(out, static_cast<std::uint32_t>(image->bytes.size()));
        test::append16le(out, id);
    }
    return out;
}

TEST(VerifyRepaint, AGroupWhoseDataEntriesChangedLeavesTheImagesBetweenItsPartsAlone) {
    // Images 1 and 2 of group "ZZZ", then image 3 of the desktop's group "AAA", then ZZZ's
    // directory: the changes low in the tree and high in the directory span AAA's image.
    const auto one = test::dibImage(32, 32, 4, test::testPattern(32, 32, 16, 1));
    const auto two = test::dibImage(32, 32, 4, test::testPattern(32, 32, 16, 2));
    const auto three = test::dibImage(32, 32, 4, test::testPattern(32, 32, 16, 3));
    test::PeBuilder builder;
    builder.addResource(test::rtIcon, 1, one.bytes)
        .addResource(test::rtIcon, 2, two.bytes)
        .addResource(test::rtIcon, 3, three.bytes)
        .addResource(test::rtGroupIcon, "ZZZ", groupDirectory({{&one, 1}, {&two, 2}}))
        .addResource(test::rtGroupIcon, "AAA", groupDirectory({{&three, 3}}));
    const ByteString original = builder.build();
    const auto layout = builder.layout();
    const auto map = mapOf(original);
    ASSERT_EQ(map.groups.size(), 2u);
    ASSERT_EQ(map.groups[*map.desktopGroup].name.text(), "AAA");
    const std::size_t zzz = 1 - *map.desktopGroup;
    const auto& first = map.resources[*imageResource(map, zzz, 0)];
    const auto& second = map.resources[*imageResource(map, zzz, 1)];
    const auto& desktops = map.resources[*imageResource(map, *map.desktopGroup, 0)];
    ASSERT_LT(second.offset, desktops.offset);

    // The result names ZZZ's two images the other way round, and marks its first entry.
    ByteString result = original;
    const auto rvaOf = [&](std::size_t offset) {
        return static_cast<std::uint32_t>(offset - layout.resourceOffset + layout.resourceRva);
    };
    const auto read32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(original[at] | original[at + 1] << 8 |
                                          original[at + 2] << 16 | original[at + 3] << 24);
    };
    std::size_t swapped = 0;
    for (std::size_t at = layout.resourceOffset; at + 8 <= first.offset; at += 2) {
        const auto rva = read32(at);
        if (read32(at + 4) != first.size ||
            (rva != rvaOf(first.offset) && rva != rvaOf(second.offset)))
            continue;
        test::put32le(result, at,
                      rva == rvaOf(first.offset) ? rvaOf(second.offset) : rvaOf(first.offset));
        ++swapped;
    }
    ASSERT_EQ(swapped, 2u);
    const auto directory =
        std::find_if(map.resources.begin(), map.resources.end(),
                     [](const auto& r) { return r.type == "GROUP_ICON" && r.name == "ZZZ"; });
    ASSERT_GT(directory->offset, desktops.offset);
    result[directory->offset + 6 + 3] = 1;

    const auto report = verifyResult(test::OpenFile(original), test::OpenFile(result));
    EXPECT_TRUE(report.onlyImageBlocks()) << (report.warnings.empty() ? "" : report.warnings[0]);
    ASSERT_EQ(report.repainted.size(), 1u);
    EXPECT_EQ(report.repainted[0].group, zzz);
    EXPECT_EQ(report.repainted[0].images, (std::vector<std::size_t>{0, 1}));
    ASSERT_FALSE(report.shown.empty());
    for (const auto& shown : report.shown)
        EXPECT_FALSE(shown.replaced) << shown.pixels;
    for (const auto& shown : report.windowsShows)
        EXPECT_FALSE(shown.replaced) << shown.pixels;

    // Each changed stretch outside an image is named for the part of the group it is, on the
    // command line too, never as bytes outside the resources.
    std::set<std::string> parts;
    for (const auto& range : report.ranges)
        if (range.what == ChangedRange::Kind::ImageData && !range.resource)
            parts.insert(range.part);
    EXPECT_EQ(parts, (std::set<std::string>{"the data entries of group \"ZZZ\"'s images",
                                            "the directory of group \"ZZZ\""}));
    test::TempDir dir;
    test::writeBytes(dir / "a.exe", original);
    test::writeBytes(dir / "b.exe", result);
    const auto run = test::runCli({"verify", (dir / "a.exe").string(), (dir / "b.exe").string()});
    EXPECT_NE(run.out.find("  in the data entries of group \"ZZZ\"'s images, rewritten with the "
                           "group's run\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("outside the resources"), std::string::npos) << run.out;
}

TEST(VerifyRepaint, TheCommandNamesTheRepaintedGroupsAndTheImagesDrawn) {
    const Repaintable program;
    ByteString result = program.bytes;
    for (std::size_t i = 0; i < 5; ++i)
        program.repaint(result, 0, i);
    test::TempDir dir;
    test::writeBytes(dir / "a.exe", program.bytes);
    test::writeBytes(dir / "b.exe", result);
    const auto run = test::runCli({"verify", (dir / "a.exe").string(), (dir / "b.exe").string()});
    EXPECT_EQ(run.status, 0) << run.out;
    // The command counts images from 1, so index 2 in the report appears as image 3 in this text.
    EXPECT_NE(run.out.find("Repainted groups:\n  group \"#1\": 5 of 5 images (1, 2, 3, 4, 5)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    at 32x32: Windows image 3 (32x32, 32 bits), replaced; wine image 3 "
                           "(32x32, 32 bits), replaced\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("OK: only image blocks changed."), std::string::npos);
}

// A result repainted in place and one whose resources grew are checked by different means, but
// what keeps the program starting reads the same in both reports.
struct RepaintWay {
    const char* name;
    std::vector<std::string> options;
    bool grows = false;
};

class VerifyWordsIntegrityAlike : public testing::TestWithParam<RepaintWay> {};

TEST_P(VerifyWordsIntegrityAlike, ForASignedProgramWithACheckSum) {
    test::PeBuilder builder;
    builder.checkSum(0x1234);
    // One 16-colour 16x16 image: too little for the desktop's sizes, so --grow grows.
    builder.addIconGroup(1, {test::dibImage(16, 16, 4, test::testPattern(16, 16, 16))});
    ByteString program = builder.buildSigned();

    test::TempDir dir;
    const auto original = (dir / "a.exe").string(), result = (dir / "b.exe").string();
    const auto picture = (dir / "new.png").string();
    test::writeBytes(original, program);
    test::writeBytes(picture, test::pngImage(48, 48, test::testPattern(48, 48, 200, 7)).bytes);
    std::vector<std::string> repaint = {"repaint", original, result, picture};
    repaint.insert(repaint.end(), GetParam().options.begin(), GetParam().options.end());
    const auto wrote = test::runCli(repaint);
    ASSERT_EQ(wrote.status, 0) << wrote.err;

    const auto run = test::runCli({"verify", original, result});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("The result is the original grown by") != std::string::npos,
              GetParam().grows)
        << run.out;
    EXPECT_NE(run.out.find("\nChecksum: valid (0x"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nSignature: the original carries an Authenticode signature, which "
                           "these changes make invalid: sign the result again.\n"),
              std::string::npos)
        << run.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, VerifyWordsIntegrityAlike,
                         testing::Values(RepaintWay{"in_place", {"--fix-checksum"}},
                                         RepaintWay{"grown", {"--grow"}, true}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan::analysis
