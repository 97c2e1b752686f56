#include "analysis/verifyreport.h"
#include "pe/iconchoice.h"
#include "pebuilder.h"
#include "runcli.h"

#include "tempdir.h"

#include "pe/bytesource.h"
#include <gtest/gtest.h>

#include <algorithm>

namespace orvistan::analysis {
namespace {

analysis::ProgramMap mapOf(const ByteString& bytes) {
    pe::MemorySource source(bytes);
    return analysis::mapProgram(source);
}

// A desktop group holding every kind of image the desktop draws, and a second group.
struct Repaintable {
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
    EXPECT_EQ(report.repainted[0].images, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    // Runs inside one image make one stretch, however many there are.
    EXPECT_LE(report.rangeCount, 6u);
    ASSERT_EQ(report.windowsShows.size(), std::size(pe::reportedSizes));
    for (std::size_t s = 0; s < report.windowsShows.size(); ++s) {
        EXPECT_TRUE(report.windowsShows[s].replaced) << report.windowsShows[s].pixels;
        EXPECT_TRUE(report.wineShows[s].replaced) << report.wineShows[s].pixels;
    }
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
    EXPECT_EQ(report.repainted[0].images, std::vector<std::size_t>{1});
    EXPECT_EQ(report.repainted[1].group, 1u);
    // Windows and wine draw the 32-bit image at 32, which was left as it was.
    EXPECT_EQ(report.windowsShows[3].image, 2u);
    EXPECT_FALSE(report.windowsShows[3].replaced);
    EXPECT_FALSE(report.wineShows[3].replaced);
}

struct Fault {
    const char* name;
    void (*apply)(const Repaintable& program, ByteString& result);
};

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

INSTANTIATE_TEST_SUITE_P(
    Faults, VerifyRepaintRefuses,
    testing::Values(Fault{"depth_in_the_header_changed",
                          [](const Repaintable& p, ByteString& r) {
                              r[p.map.resources[*imageResource(p.map, 0, 2)].offset + 14] = 24;
                          }},
                    Fault{"png_size_changed",
                          [](const Repaintable& p, ByteString& r) {
                              r[p.map.resources[*imageResource(p.map, 0, 4)].offset + 19] = 128;
                          }},
                    Fault{"one_run_across_two_images",
                          [](const Repaintable& p, ByteString& r) {
                              const auto& first = p.map.resources[*imageResource(p.map, 0, 2)];
                              const auto& second = p.map.resources[*imageResource(p.map, 0, 3)];
                              for (auto at = first.offset + first.size - 4; at < second.offset + 44;
                                   ++at)
                                  r[at] ^= 0xff;
                          }},
                    Fault{"group_directory_changed",
                          [](const Repaintable& p, ByteString& r) {
                              const auto group = std::find_if(
                                  p.map.resources.begin(), p.map.resources.end(),
                                  [](const auto& res) { return res.type == "GROUP_ICON"; });
                              r[group->offset + 6] ^= 0x01;
                          }}),
    [](const auto& row) { return std::string(row.param.name); });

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
    EXPECT_NE(run.out.find("Repainted groups:\n  group \"#1\": 5 of 5 images (1, 2, 3, 4, 5)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    at 32x32: Windows image 3 (32x32, 32 bits), replaced; wine image 3 "
                           "(32x32, 32 bits), replaced\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("OK: only image blocks changed."), std::string::npos);
}

} // namespace
} // namespace orvistan::analysis
