// What the plan lays out beyond one run of one directory: copied images kept in their bytes,
// directories of other languages naming the same images, one group split into several runs, and
// entries whose bytes overlap.
#include "pe/iconimage.h"
#include "pe/resourcetree.h"
#include "repaint/growrepaint.h"
#include "repaint/pngencode.h"
#include "repaint/repaint.h"
#include "repaintfixtures.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace orvistan {
namespace {

using repaint::Method;
using repaint::Outcome;
using repaint::Status;
using test::Bytes;
using test::IconImage;
using test::PeBuilder;

class Layout : public testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path original = dir / "app.exe";
    std::filesystem::path result = dir / "new.exe";
    std::filesystem::path picture = dir / "picture.png";

    void SetUp() override { test::writeBytes(picture, test::pngFileOf(test::drawnPicture(256))); }

    repaint::Request request() const {
        repaint::Request r;
        r.original = original;
        r.result = result;
        r.pictures = {picture};
        return r;
    }
};

// A group directory naming images 1..n of these kinds.
Bytes directoryOf(const std::vector<IconImage>& images) {
    Bytes bytes;
    test::append16le(bytes, 0);
    test::append16le(bytes, 1);
    test::append16le(bytes, static_cast<std::uint32_t>(images.size()));
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        bytes.push_back(static_cast<std::uint8_t>(image.width >= 256 ? 0 : image.width));
        bytes.push_back(static_cast<std::uint8_t>(image.height >= 256 ? 0 : image.height));
        bytes.push_back(
            static_cast<std::uint8_t>(!image.png && image.bitCount < 8 ? 1u << image.bitCount : 0));
        bytes.push_back(0);
        test::append16le(bytes, 1);
        test::append16le(bytes, image.bitCount);
        test::append32le(bytes, static_cast<std::uint32_t>(image.bytes.size()));
        test::append16le(bytes, static_cast<std::uint32_t>(i + 1));
    }
    return bytes;
}

// An .ico's PNG of exactly the slot's kind and length is copied into the slot's own bytes: it is
// a PNG as the slot was, so nothing of the run moves.
TEST_F(Layout, CopiedPngStaysInItsSlot) {
    const IconImage slot = test::pngImage(48, 48, test::testPattern(48, 48, 64, 3));
    const IconImage mine = test::pngImage(48, 48, test::testPattern(48, 48, 64, 9));
    ASSERT_EQ(mine.bytes.size(), slot.bytes.size());
    ASSERT_NE(mine.bytes, slot.bytes);
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {slot, test::slotImage(256, 32, true)});
    const Bytes before = builder.build();
    test::writeBytes(original, before);
    test::writeBytes(dir / "mine.ico", test::icoFile({mine}));
    auto r = request();
    r.pictures = {dir / "mine.ico", picture};

    const Outcome outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Written) << outcome.failureReason;
    ASSERT_EQ(outcome.rows.size(), 2u);
    EXPECT_EQ(outcome.rows[0].encoded.method, Method::Copied);
    EXPECT_TRUE(outcome.rows[0].newPng);
    ASSERT_EQ(outcome.budgets.size(), 1u);
    EXPECT_FALSE(outcome.budgets[0].divided);
    const Bytes after = test::readFile(result);
    const auto oldEntries = test::groupsOf(before).at(0).entries;
    const auto entries = test::groupsOf(after).at(0).entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].imageOffset, oldEntries[i].imageOffset) << "image " << i + 1;
        EXPECT_EQ(entries[i].imageSize, oldEntries[i].imageSize) << "image " << i + 1;
    }
    const auto copied = test::imageBytes(after, entries[0]);
    EXPECT_EQ(Bytes(copied.begin(), copied.end()), mine.bytes);
}

// A group stored in a second language whose directory names the same images: that directory is
// not rewritten, so whatever is made of the images, each directory of each language still says
// what its images are.
struct LanguageCase {
    const char* name;
    std::vector<IconImage> images;
    bool noisePicture; // a picture too detailed for the PNG slots' own bytes
};

void PrintTo(const LanguageCase& c, std::ostream* out) {
    *out << c.name;
}

class SecondLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(SecondLanguage, EveryDirectoryStillDescribesItsImages) {
    const LanguageCase& c = GetParam();
    test::TempDir dir;
    PeBuilder builder;
    builder.addIconGroup("MAINICON", c.images);
    builder.addResource(test::rtGroupIcon, "MAINICON", directoryOf(c.images), 0x407);
    test::writeBytes(dir / "app.exe", builder.build());
    test::writeBytes(dir / "p.png", test::pngFileOf(c.noisePicture ? test::noisePicture(48)
                                                                   : test::drawnPicture(256)));
    repaint::Request r;
    r.original = dir / "app.exe";
    r.result = dir / "new.exe";
    r.pictures = {dir / "p.png"};
    r.skipUnfitting = true;
    const Outcome outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Written) << outcome.failureReason;
    EXPECT_GT(outcome.replacedCount(), 0u);

    const Bytes after = test::readFile(dir / "new.exe");
    pe::MemorySource source(after);
    const auto headers = pe::readPeHeaders(source);
    ASSERT_TRUE(headers);
    const auto groups = pe::readIconGroups(source, *headers, pe::GroupLanguages::Every);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    for (const auto& group : *groups)
        for (std::size_t i = 0; i < group.entries.size(); ++i) {
            const auto& entry = group.entries[i];
            SCOPED_TRACE("language " + std::to_string(group.language) + ", image " +
                         std::to_string(i + 1));
            ASSERT_TRUE(entry.imageOffset);
            EXPECT_EQ(entry.bytesInRes, entry.imageSize);
            const auto format = pe::probeImage(test::imageBytes(after, entry), entry.imageSize);
            ASSERT_TRUE(format);
            EXPECT_EQ(format->width, pe::storedSide(entry.width));
            EXPECT_EQ(format->height, pe::storedSide(entry.height));
            if (!format->png) {
                EXPECT_EQ(format->bitCount, entry.bitCount);
            }
        }
}

IconImage bitmap(std::uint32_t side, std::uint16_t depth) {
    return test::slotImage(side, depth, false);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, SecondLanguage,
    testing::Values(
        // Alone, the unused 4-bit image would become the missing 24 pixels.
        LanguageCase{"undrawnImageGivenALackingSize",
                     {bitmap(16, 4), bitmap(16, 32), bitmap(32, 4), bitmap(32, 32), bitmap(48, 32)},
                     false},
        // Alone, the short PNG would take bytes from the long one.
        LanguageCase{
            "shortPngTakesFromALongOne",
            [] {
                IconImage shorter = test::slotImage(48, 32, true);
                IconImage longer = shorter;
                longer.bytes.resize(shorter.bytes.size() + 40, 0);
                return std::vector<IconImage>{shorter, longer, test::slotImage(48, 32, false)};
            }(),
            true}),
    [](const testing::TestParamInfo<LanguageCase>& row) { return std::string(row.param.name); });

// One group whose images lie in two runs, a resource between them: the size the first run gives
// the group is not given again by the second.
TEST_F(Layout, RunsOfOneGroupGiveDifferentSizes) {
    const std::vector<IconImage> images{bitmap(48, 32), bitmap(48, 4), bitmap(48, 32),
                                        bitmap(48, 4)};
    PeBuilder builder;
    for (std::size_t i = 0; i < images.size(); ++i) {
        builder.addResource(test::rtIcon, static_cast<int>(i + 1), images[i].bytes);
        if (i == 1)
            builder.addResource(test::rtRcData, 1, Bytes(8, 0x55));
    }
    builder.addResource(test::rtGroupIcon, "MAINICON", directoryOf(images));
    test::writeBytes(original, builder.build());

    const Outcome outcome = repaint::repaint(request());
    ASSERT_EQ(outcome.status, Status::Written) << outcome.failureReason;
    ASSERT_EQ(outcome.budgets.size(), 2u);
    std::multiset<std::uint32_t> given;
    for (const auto& row : outcome.rows) {
        EXPECT_TRUE(row.fits()) << "image " << row.index + 1 << ": " << row.encoded.why;
        if (row.resized)
            given.insert(row.newWidth);
    }
    EXPECT_GE(given.size(), 2u) << "each run gives an unused image a size";
    for (const auto side : given) {
        EXPECT_EQ(given.count(side), 1u) << side << " pixels given twice";
        EXPECT_NE(side, 48u);
    }
    const auto entries = test::groupsOf(test::readFile(result)).at(0).entries;
    std::set<std::uint32_t> sides;
    for (const auto& entry : entries)
        if (entry.bitCount == 32)
            sides.insert(pe::storedSide(entry.width));
    EXPECT_EQ(sides.size(), 1 + given.size()) << "48 pixels and each size given";
}

// Two groups lacking the same size, repainted together: the image made at that size serves
// both, and each group's directory and bytes say so.
TEST_F(Layout, GroupsLackingOneSizeEachGetIt) {
    const std::vector<IconImage> images{bitmap(16, 4), bitmap(16, 32), bitmap(32, 4),
                                        bitmap(32, 32), bitmap(48, 32)};
    PeBuilder builder;
    builder.addIconGroup("ONE", images);
    builder.addIconGroup("TWO", images);
    test::writeBytes(original, builder.build());
    auto r = request();
    r.group = "all";

    const Outcome outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Written) << outcome.failureReason;
    const Bytes after = test::readFile(result);
    const auto groups = test::groupsOf(after);
    ASSERT_EQ(groups.size(), 2u);
    std::vector<Bytes> given;
    for (const auto& group : groups) {
        const auto& entry = group.entries.at(0);
        EXPECT_EQ(entry.width, 24);
        EXPECT_EQ(entry.bitCount, 32);
        EXPECT_EQ(entry.bytesInRes, entry.imageSize);
        const auto image = test::imageBytes(after, entry);
        const auto format = pe::probeImage(image, entry.imageSize);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->width, 24u);
        given.emplace_back(image.begin(), image.end());
    }
    EXPECT_EQ(given[0], given[1]);
}

// Entries whose images start apart but overlap one long range: the first is made, the rest are
// refused rather than each made at the range's full length.
TEST_F(Layout, ImagesOverlappingAnotherAreNotMade) {
    constexpr std::uint32_t count = 8, spacing = 128, tail = 64u << 10;
    const Bytes header = test::pngImage(1, 1, test::testPattern(1, 1, 2)).bytes;
    ASSERT_LT(header.size(), spacing);
    Bytes range(count * spacing + tail, 0);
    for (std::uint32_t i = 0; i < count; ++i)
        std::copy(header.begin(), header.end(), range.begin() + i * spacing);
    PeBuilder builder;
    builder.addResource(test::rtRcData, 1, range);
    std::vector<IconImage> images;
    for (std::uint32_t i = 0; i < count; ++i) {
        builder.addResource(test::rtIcon, static_cast<int>(i + 1), header);
        images.push_back({1, 1, 32, true, Bytes(tail, 0)});
    }
    builder.addResource(test::rtGroupIcon, "MAINICON", directoryOf(images));
    Bytes program = builder.build();
    // Each image's data entry pointed into the range, a spacing further on, for the tail's length.
    {
        pe::MemorySource source(program);
        const auto headers = pe::readPeHeaders(source);
        ASSERT_TRUE(headers);
        const auto leaves = pe::readResources(source, *headers);
        ASSERT_TRUE(leaves);
        std::uint32_t rangeRva = 0;
        for (const auto& leaf : *leaves)
            if (leaf.type.number == test::rtRcData)
                rangeRva = leaf.dataRva;
        for (const auto& leaf : *leaves)
            if (leaf.type.number == test::rtIcon) {
                test::put32le(program, leaf.entryOffset,
                              rangeRva + (leaf.name.number - 1) * spacing);
                test::put32le(program, leaf.entryOffset + 4, tail);
            }
    }
    test::writeBytes(original, program);
    auto r = request();
    r.dryRun = true;

    const Outcome outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Planned) << outcome.failureReason;
    ASSERT_EQ(outcome.rows.size(), count);
    EXPECT_TRUE(outcome.rows[0].fits()) << outcome.rows[0].encoded.why;
    for (std::size_t i = 1; i < count; ++i) {
        EXPECT_FALSE(outcome.rows[i].fits()) << "image " << i + 1;
        EXPECT_EQ(outcome.rows[i].encoded.why, "its bytes overlap another image's");
    }
}

} // namespace
} // namespace orvistan

namespace orvistan {
namespace {

// A group as old programs carry one beside their new images: 8-bit images that no true-colour
// desktop draws, as they sit beside 32-bit ones of their sizes, and a 256-pixel PNG whose slot
// is `short` bytes shorter than the picture's lossless PNG.
class ShortRun : public Layout {
protected:
    std::size_t losslessBytes() const {
        const auto loaded = repaint::loadPictures({picture});
        const auto shown =
            repaint::pictureFor(loaded.sources.at(0), repaint::Making::Exact, 256, 256);
        return repaint::losslessPng(shown, repaint::Effort::Best).value().size();
    }
    // With every standard size, for a group that lacks none.
    void writeGroup(std::size_t shortBy, bool everySize = false) {
        IconImage big = test::slotImage(256, 32, true);
        big.bytes.resize(losslessBytes() - shortBy, 0);
        std::vector<IconImage> images{test::slotImage(16, 8, false), test::slotImage(32, 8, false),
                                      test::slotImage(16, 32, false),
                                      test::slotImage(32, 32, false)};
        if (everySize) {
            images.push_back(test::slotImage(24, 32, false));
            images.push_back(test::slotImage(48, 32, false));
        }
        images.push_back(big);
        PeBuilder builder;
        builder.addIconGroup("MAINICON", images);
        test::writeBytes(original, builder.build());
    }
};

// The 8-bit images' colour tables cover the shortfall: they give way, and the PNG keeps every
// colour of the picture; the plan says which gave way.
TEST_F(ShortRun, ImagesNoDesktopDrawsGiveWayBeforeADrawnOneLosesColours) {
    writeGroup(1500);
    auto r = request();
    r.dryRun = true;
    r.keepLayout = true;
    const Outcome outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Planned) << outcome.failureReason;
    ASSERT_EQ(outcome.rows.size(), 5u);
    for (const auto& row : outcome.rows)
        ASSERT_TRUE(row.fits()) << row.index << ": " << row.encoded.why;
    EXPECT_EQ(outcome.rows[4].encoded.method, Method::Png) << "the drawn 256-pixel image is whole";
    ASSERT_EQ(outcome.budgets.size(), 1u);
    std::size_t gaveWay = 0;
    for (const auto& trade : outcome.budgets[0].trades) {
        EXPECT_NE(trade.find("which no desktop draws, gave way"), std::string::npos) << trade;
        ++gaveWay;
    }
    EXPECT_GE(gaveWay, 1u);
    EXPECT_LT(outcome.rows[0].newLength + outcome.rows[1].newLength,
              outcome.rows[0].length + outcome.rows[1].length);
}

// What growing decides: in place when the images no desktop draws cover the shortfall, else
// grow, naming the size in place would cut and the colours it would keep.
struct GrowCase {
    const char* name;
    std::size_t shortBy;    // bytes, when given
    std::size_t shortByPct; // else this part of the picture's lossless PNG
    repaint::GrowStatus status;
    bool cut;
};
void PrintTo(const GrowCase& c, std::ostream* out) {
    *out << c.name;
}

class GrowDecision : public ShortRun, public testing::WithParamInterface<GrowCase> {};

TEST_P(GrowDecision, FollowsWhatTheDesktopWouldDraw) {
    writeGroup(GetParam().shortBy != 0 ? GetParam().shortBy
                                       : losslessBytes() * GetParam().shortByPct / 100,
               true);
    repaint::GrowRequest grow;
    grow.repaint = request();
    grow.repaint.dryRun = true;
    const auto outcome = repaint::growRepaint(grow);
    ASSERT_EQ(outcome.status, GetParam().status) << outcome.failure.failureReason;
    ASSERT_TRUE(outcome.loaded) << "the pictures read once are handed on";
    if (!GetParam().cut) {
        EXPECT_TRUE(outcome.cutSides.empty());
        return;
    }
    ASSERT_EQ(outcome.cutSides.size(), 1u);
    EXPECT_EQ(outcome.cutSides[0].side, 256u);
    EXPECT_GT(outcome.cutSides[0].colours, 0u);
    EXPECT_NE(std::find(outcome.missingSides.begin(), outcome.missingSides.end(), 256u),
              outcome.missingSides.end());
}

INSTANTIATE_TEST_SUITE_P(
    Shortfall, GrowDecision,
    testing::Values(GrowCase{"covered_in_place", 1500, 0, repaint::GrowStatus::InPlace, false},
                    GrowCase{"beyond_the_run", 0, 75, repaint::GrowStatus::Planned, true}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan
