// Groups whose images do not fit their own bytes: the group's run is shared out anew, and the
// result is checked as a desktop and the project's own verify read it.
#include "analysis/verifyreport.h"
#include "repaint/pngencode.h"
#include "repaint/repaint.h"
#include "repaintfixtures.h"
#include "rgbaimage.h"
#include "tempdir.h"

#include <QPainter>
#include <QRadialGradient>

#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <string>

namespace orvistan {
namespace {

using repaint::Method;
using repaint::Outcome;
using repaint::Status;
using test::Bytes;
using test::IconImage;
using test::PeBuilder;

// The test's own picture with fine detail over it, as application icons have: thin lines and
// small shaded dots, so that at 256 pixels it needs thousands of bytes more than a flat slot.
QImage detailedPicture(int size) {
    // The random numbers start from a fixed seed, so they repeat from run to run. The size must be
    // at least 2, because size / 2 becomes a divisor in next().
    QImage image = test::drawnPicture(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    std::uint32_t state = 11;
    const auto next = [&state](int range) {
        // Unsigned arithmetic wraps at 32 bits, and the upper 16 supply the result. From state 11
        // the first step gives 3548745448, its upper half is 54149, and 54149 % 360 makes the
        // first line's hue 149.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<std::uint32_t>(range));
    };
    const double s = size;
    for (int i = 0; i < 24; ++i) {
        painter.setPen(QPen(QColor::fromHsv(next(360), 200, 230, 220), s / 128));
        // Both ends stay inside the picture: at 256 pixels each coordinate is 51.2 plus 0 to 127,
        // so at most 178.2.
        painter.drawLine(QPointF(s * 0.2 + next(size / 2), s * 0.2 + next(size / 2)),
                         QPointF(s * 0.2 + next(size / 2), s * 0.2 + next(size / 2)));
    }
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 16; ++i) {
        QRadialGradient dot(s * 0.15 + next(size * 7 / 10), s * 0.15 + next(size * 7 / 10), s / 20);
        dot.setColorAt(0, QColor::fromHsv(next(360), 80, 255));
        dot.setColorAt(1, QColor::fromHsv(next(360), 255, 120, 0));
        painter.setBrush(dot);
        painter.drawEllipse(dot.center(), s / 20, s / 20);
    }
    painter.end();
    return image;
}

// A 256-pixel PNG slot of a flat picture, written by this project's encoder in a colour type.
IconImage flatPngSlot(std::uint8_t colourType) {
    // losslessPng picks the colour type from the pixels, so types 2 and 4 need pixels that lead to
    // them. Grey with varying alpha gives type 4. Opaque pixels whose red follows x and blue
    // follows y have 65536 different colours, far past a palette's 256, and give type 2. Type 3
    // comes from asking indexedPng for 16 colours.
    QImage flat(256, 256, QImage::Format_ARGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int grey = (x / 64) * 40 + (y / 64) * 20;
            flat.setPixel(x, y,
                          colourType == 4
                              ? qRgba(grey + y / 32, grey + y / 32, grey + y / 32, 128 + x / 2)
                              : qRgba(x, 120 + x / 64 * 20, y, 255));
        }
    const auto rgba = test::rgbaOf(flat);
    const auto png = colourType == 3 ? repaint::indexedPng(rgba, 16, repaint::Effort::Best)
                                     : repaint::losslessPng(rgba, repaint::Effort::Best);
    EXPECT_TRUE(png);
    EXPECT_EQ(png->colourType, colourType);
    return {256, 256, 32, true, png->bytes()};
}

// A group directory naming these images by number.
Bytes groupDirectory(const std::vector<std::pair<IconImage, std::uint16_t>>& images) {
    // A 6-byte header, then 14 bytes per image. Unlike in an .ico file, an entry ends in the
    // 16-bit number of an icon resource instead of a 32-bit file offset, so one image can stand in
    // several groups.
    Bytes dir;
    test::append16le(dir, 0);
    test::append16le(dir, 1);
    test::append16le(dir, static_cast<std::uint32_t>(images.size()));
    for (const auto& [image, id] : images) {
        dir.push_back(static_cast<std::uint8_t>(image.width >= 256 ? 0 : image.width));
        dir.push_back(static_cast<std::uint8_t>(image.height >= 256 ? 0 : image.height));
        // Only palettes below 8 bits state their colours: 4 bits give 16, while 8 bits would give
        // 256, which a byte cannot hold, and are written as 0.
        dir.push_back(
            static_cast<std::uint8_t>(!image.png && image.bitCount < 8 ? 1u << image.bitCount : 0));
        dir.push_back(0);
        test::append16le(dir, 1);
        test::append16le(dir, image.bitCount);
        test::append32le(dir, static_cast<std::uint32_t>(image.bytes.size()));
        test::append16le(dir, id);
    }
    return dir;
}

IconImage bitmap(std::uint32_t side, std::uint16_t depth) {
    return test::slotImage(side, depth, false);
}

// The desktop group of a program of today, its 256-pixel PNG far too short for the picture:
// only the bitmaps' bytes can hold it.
std::vector<IconImage> desktopGroup(IconImage large) {
    return {std::move(large), bitmap(64, 32), bitmap(48, 32), bitmap(32, 32),
            bitmap(16, 32),   bitmap(48, 8),  bitmap(32, 8),  bitmap(16, 8),
            bitmap(48, 4),    bitmap(32, 4),  bitmap(16, 4)};
}

// Offsets whose bytes must not change besides what outsideGroupRun allows.
using Kept = std::vector<std::pair<std::size_t, std::size_t>>;

// One layout of icon images and what its repaint must give. build fills the program and returns
// the (offset, length) ranges that have to stay unchanged; expect gets the outcome with the groups
// as read before and after.
struct Case {
    const char* name;
    bool detailed; // the detailed picture, else the plain one
    std::function<Kept(PeBuilder&)> build;
    bool keepLayout = false;
    std::function<void(const Outcome&, const std::vector<pe::IconGroup>&,
                       const std::vector<pe::IconGroup>&)>
        expect;
};

// Takes the first row of that new width, whatever its depth. The reference points into outcome;
// with no match it is the static empty row, so that the caller can go on after the recorded
// failure.
const repaint::PlanRow& rowOfSide(const Outcome& outcome, std::uint32_t side) {
    for (const auto& row : outcome.rows)
        if (row.newWidth == side)
            return row;
    static const repaint::PlanRow none;
    ADD_FAILURE() << "no image of " << side << " pixels";
    return none;
}

// At 256 pixels the picture keeps every colour, or 256 of them.
void fullColourAt256(const Outcome& outcome) {
    const auto& row = rowOfSide(outcome, 256);
    EXPECT_TRUE(row.encoded.method == Method::Png ||
                (row.encoded.method == Method::PngFewerColours && row.encoded.colours == 256))
        << row.encoded.colours;
}

void dividedAnew(const Outcome& outcome) {
    // An ASSERT here leaves only this helper, not the calling test. One divided run that stays
    // within its length is enough, since others may be repainted in place.
    ASSERT_FALSE(outcome.budgets.empty());
    EXPECT_TRUE(std::any_of(outcome.budgets.begin(), outcome.budgets.end(),
                            [](const auto& b) { return b.divided && b.used <= b.length; }));
}

std::vector<Case> cases() {
    return {
        {"largeBitmapTurnedPng", false,
         [](PeBuilder& b) {
             // The 256-pixel image must take bytes from its neighbours although keepLayout is on:
             // that setting bars new sizes and depths, not a new division of the run.
             b.addIconGroup("MAINICON", desktopGroup(flatPngSlot(2)));
             return Kept{};
         },
         true,
         [](const Outcome& outcome, const auto&, const auto&) {
             dividedAnew(outcome);
             fullColourAt256(outcome);
             // Looking for a row that changed from bitmap to PNG, then asking for 48 pixels and 32
             // bits, leaves only the 64- and 48-pixel images of this group. They have the most to
             // give: as a plain DIB the larger takes 40 + 16384 + 512 = 16936 bytes.
             const auto turned =
                 std::find_if(outcome.rows.begin(), outcome.rows.end(),
                              [](const auto& row) { return !row.png && row.newPng; });
             ASSERT_NE(turned, outcome.rows.end()) << "a large 32-bit bitmap is a PNG now";
             EXPECT_GE(turned->width, 48u);
             EXPECT_EQ(turned->depth, 32u);
             EXPECT_LT(turned->newLength, turned->length);
         }},
        {"paletteSlot", false,
         [](PeBuilder& b) {
             b.addIconGroup("MAINICON", desktopGroup(flatPngSlot(3)));
             return Kept{};
         },
         false,
         [](const Outcome& outcome, const auto&, const auto&) {
             dividedAnew(outcome);
             fullColourAt256(outcome);
         }},
        {"greySlot", false,
         [](PeBuilder& b) {
             b.addIconGroup("MAINICON", desktopGroup(flatPngSlot(4)));
             return Kept{};
         },
         false,
         [](const Outcome& outcome, const auto&, const auto&) {
             dividedAnew(outcome);
             fullColourAt256(outcome);
         }},
        {"slotFarTooSmall", true,
         [](PeBuilder& b) {
             // A clear picture compresses to almost nothing, so next to none of the new image's
             // bytes can come from its own slot.
             QImage dot(256, 256, QImage::Format_ARGB32);
             dot.fill(Qt::transparent);
             b.addIconGroup("MAINICON",
                            {IconImage{256, 256, 32, true, test::pngFileOf(dot)}, bitmap(64, 32),
                             bitmap(48, 32), bitmap(32, 32), bitmap(16, 32)});
             return Kept{};
         },
         false,
         [](const Outcome& outcome, const auto&, const auto&) {
             dividedAnew(outcome);
             const auto& row = outcome.rows[0];
             EXPECT_GT(row.newLength, 10 * row.length);
         }},
        {"sharedImage", false,
         [](PeBuilder& b) {
             const IconImage shared = bitmap(32, 32);
             // addIconGroup returns the number of its first image and the rest follow in order, so
             // first + 4 is the shared one. Two groups then name one resource, and moving or
             // resizing it for the first would change the second too.
             const auto first =
                 b.addIconGroup("MAINICON", {flatPngSlot(2), bitmap(64, 32), bitmap(48, 32),
                                             bitmap(16, 32), shared});
             b.addResource(test::rtGroupIcon, "OTHER",
                           groupDirectory({{shared, static_cast<std::uint16_t>(first + 4)}}));
             return Kept{};
         },
         false,
         [](const Outcome& outcome, const auto& before, const auto& after) {
             dividedAnew(outcome);
             // The image the other group names stays where it was, repainted in place.
             EXPECT_EQ(after[0].entries[4].imageOffset, before[0].entries[4].imageOffset);
             EXPECT_EQ(after[0].entries[4].imageSize, before[0].entries[4].imageSize);
             EXPECT_EQ(after[1].entries[0].imageOffset, before[1].entries[0].imageOffset);
             EXPECT_TRUE(outcome.rows[4].fits());
             fullColourAt256(outcome);
         }},
        {"runWithAGap", false,
         [](PeBuilder& b) {
             const IconImage small = bitmap(16, 32), large = flatPngSlot(2),
                             middle = bitmap(64, 32), last = bitmap(48, 32);
             // The 40 bytes of another resource lie between image 1 and images 2 to 4. No image
             // may run across them, so image 1 has only its own bytes and the large image can draw
             // only on the 64- and 48-pixel bitmaps.
             b.addResource(test::rtIcon, 1, small.bytes);
             b.addResource(test::rtRcData, 1, Bytes(40, 0x77));
             b.addResource(test::rtIcon, 2, large.bytes);
             b.addResource(test::rtIcon, 3, middle.bytes);
             b.addResource(test::rtIcon, 4, last.bytes);
             b.addResource(test::rtGroupIcon, "MAINICON",
                           groupDirectory({{small, 1}, {large, 2}, {middle, 3}, {last, 4}}));
             const Bytes built = b.build();
             const auto at = std::search(built.begin(), built.end(), Bytes(40, 0x77).begin(),
                                         Bytes(40, 0x77).end());
             return Kept{{static_cast<std::size_t>(at - built.begin()), 40}};
         },
         false,
         [](const Outcome& outcome, const auto& before, const auto& after) {
             dividedAnew(outcome);
             EXPECT_EQ(outcome.budgets.size(), 2u) << "the resource between splits the run";
             EXPECT_EQ(after[0].entries[0].imageOffset, before[0].entries[0].imageOffset);
             fullColourAt256(outcome);
         }},
        {"fourBitBecomesTheMissing24", false,
         [](PeBuilder& b) {
             // There are 32-bit images of 16, 32 and 48 pixels but none of 24, so the first 4-bit
             // image is remade to fill that place. As plain DIBs that is 40 + 2304 + 96 = 2440
             // bytes instead of 40 + 64 + 128 + 64 = 296, far more than its old bytes hold.
             b.addIconGroup("MAINICON", {bitmap(16, 4), bitmap(16, 32), bitmap(32, 4),
                                         bitmap(32, 32), bitmap(48, 32)});
             return Kept{};
         },
         false,
         [](const Outcome& outcome, const auto&, const auto& after) {
             const auto& entry = after[0].entries[0];
             EXPECT_EQ(entry.width, 24);
             EXPECT_EQ(entry.height, 24);
             EXPECT_EQ(entry.bitCount, 32);
             // A 32-bit image has no palette, so the old count of 16 must go.
             EXPECT_EQ(entry.colourCount, 0);
             EXPECT_TRUE(outcome.rows[0].resized);
         }},
        {"keepLayout", false,
         [](PeBuilder& b) {
             // The same group as in the case above, so that keepLayout alone accounts for the
             // different result.
             b.addIconGroup("MAINICON", {bitmap(16, 4), bitmap(16, 32), bitmap(32, 4),
                                         bitmap(32, 32), bitmap(48, 32)});
             return Kept{};
         },
         true,
         [](const Outcome& outcome, const auto& before, const auto& after) {
             for (std::size_t i = 0; i < before[0].entries.size(); ++i) {
                 EXPECT_EQ(after[0].entries[i].width, before[0].entries[i].width);
                 EXPECT_EQ(after[0].entries[i].bitCount, before[0].entries[i].bitCount);
                 EXPECT_EQ(after[0].entries[i].imageOffset, before[0].entries[i].imageOffset);
                 EXPECT_FALSE(outcome.rows[i].resized);
             }
         }},
    };
}

// The image as libpng reads it: its size, or 0x0 when it cannot.
std::pair<std::uint32_t, std::uint32_t> libpngSize(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {0, 0};
    // Set before the buffer is sized, since PNG_IMAGE_SIZE depends on it: 256 x 256 pixels in RGBA
    // are 262144 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read ? std::pair{image.width, image.height} : std::pair{0u, 0u};
}

class DividedRun : public testing::TestWithParam<Case> {};

// Repaints one built program and checks the result from the outside in: file length, bytes outside
// the group's run, directory entries, each image through the decoders, then the project's own
// verify. The case's expect comes last, so it can rely on both files having the same number of
// groups.
TEST_P(DividedRun, ParsesDecodesAndChangesOnlyTheGroup) {
    const Case& c = GetParam();
    test::TempDir dir;
    PeBuilder builder;
    const Kept kept = c.build(builder);
    builder.appendData(Bytes(500, 0x5c));
    const Bytes before = builder.build();
    test::writeBytes(dir / "app.exe", before);
    test::writeBytes(dir / "picture.png",
                     test::pngFileOf(c.detailed ? detailedPicture(256) : test::drawnPicture(256)));

    repaint::Request request;
    request.original = dir / "app.exe";
    request.result = dir / "new.exe";
    request.pictures = {dir / "picture.png"};
    request.keepLayout = c.keepLayout;
    const Outcome outcome = repaint::repaint(request);
    // Collected before the status is asserted, so that a failed repaint tells each image's reason.
    std::string whys;
    for (const auto& row : outcome.rows)
        whys += "\nimage " + std::to_string(row.index + 1) + ": " + row.encoded.why;
    ASSERT_EQ(outcome.status, Status::Written) << outcome.failureReason << whys;
    for (const auto& row : outcome.rows)
        EXPECT_TRUE(row.fits()) << "image " << row.index + 1 << ": " << row.encoded.why;

    const Bytes after = test::readFile(dir / "new.exe");
    // The run is divided within the bytes it already had, so the file may not grow. This check is
    // fatal because later ones use offsets from one file in the other.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(test::outsideGroupRun(before, after), 0u);
    for (const auto& [at, length] : kept)
        EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(at),
                               before.begin() + static_cast<long>(at + length),
                               after.begin() + static_cast<long>(at)));
    const auto oldGroups = test::groupsOf(before), groups = test::groupsOf(after);
    ASSERT_EQ(groups.size(), oldGroups.size());
    for (const auto& group : groups)
        for (const auto& entry : group.entries) {
            // Fatal, since without an offset there are no bytes to decode.
            ASSERT_TRUE(entry.imageOffset);
            // The length stands in the group directory and again in the resource's data entry; a
            // reader may use either, so both have to be rewritten together.
            EXPECT_EQ(entry.bytesInRes, entry.imageSize);
            const std::uint32_t side = entry.width == 0 ? 256 : entry.width;
            const auto image = test::imageBytes(after, entry);
            SCOPED_TRACE(std::to_string(side) + " px, " + std::to_string(entry.bitCount) + " bits");
            const QImage qt = test::decodeQt(image, side, entry.bitCount);
            EXPECT_EQ(qt.width(), static_cast<int>(side));
            EXPECT_EQ(qt.height(), static_cast<int>(side));
            if (test::isPng(image)) {
                EXPECT_EQ(libpngSize(image), (std::pair{side, side}));
            }
        }
    const auto report = analysis::verifyResult(test::OpenFile(before), test::OpenFile(after));
    EXPECT_TRUE(report.onlyImageBlocks()) << (report.warnings.empty() ? "" : report.warnings[0]);
    c.expect(outcome, oldGroups, groups);
}

INSTANTIATE_TEST_SUITE_P(Groups, DividedRun, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& row) {
                             return std::string(row.param.name);
                         });

// An entry that names bytes outside its run, or claims a size its image does not have, is no
// repaint the verify accepts.
TEST(DividedRunVerify, RefusesAnEntryThatLiesAboutItsImage) {
    test::TempDir dir;
    PeBuilder builder;
    builder.addIconGroup("MAINICON", desktopGroup(flatPngSlot(2)));
    const Bytes before = builder.build();
    test::writeBytes(dir / "app.exe", before);
    test::writeBytes(dir / "picture.png", test::pngFileOf(detailedPicture(256)));
    repaint::Request request;
    request.original = dir / "app.exe";
    request.result = dir / "new.exe";
    request.pictures = {dir / "picture.png"};
    ASSERT_EQ(repaint::repaint(request).status, Status::Written);
    const Bytes good = test::readFile(dir / "new.exe");
    // The undamaged result must pass first; otherwise the refusals below could have another cause
    // than the edit.
    ASSERT_TRUE(
        analysis::verifyResult(test::OpenFile(before), test::OpenFile(good)).onlyImageBlocks());
    // Copied out, because the vector that groupsOf returns is gone at the end of the statement.
    const auto entries = test::groupsOf(good)[0].entries;
    const auto directory = *test::groupsOf(good)[0].fileOffset;

    // Each copy differs from the accepted file in one field. The directory's header is 6 bytes and
    // an entry 14, so entry 2 starts at 6 + 28 = 34, with its width as the first byte.
    Bytes wrongSize = good;
    wrongSize[directory + 6 + 14 * 2] = 40; // the 32-pixel image's entry says 40 pixels
    Bytes wrongBytes = good;
    // The length follows four single bytes and two 16-bit fields, hence the 8. It now claims 4
    // bytes more than the image has.
    test::put32le(wrongBytes, directory + 6 + 14 * 2 + 8, entries[2].bytesInRes + 4);
    Bytes overlapping = good;
    // A data entry begins with the RVA of its bytes; entry 3 now points at those of entry 2.
    test::put32le(overlapping, static_cast<std::size_t>(*entries[3].dataEntryOffset),
                  entries[2].dataRva);
    for (const Bytes* bad : {&wrongSize, &wrongBytes, &overlapping}) {
        const auto report = analysis::verifyResult(test::OpenFile(before), test::OpenFile(*bad));
        EXPECT_FALSE(report.onlyImageBlocks());
        EXPECT_FALSE(report.warnings.empty());
    }
}

// A picture's estimate made with the best effort later, or begun ahead on another thread,
// comes out as the best effort makes it from the picture: the colours are not chosen anew.
struct HardCase {
    const char* name;
    int side;
    bool detailed;
    int colours; // 0: lossless
};

class HardenedEstimate : public testing::TestWithParam<HardCase> {};

TEST_P(HardenedEstimate, IsTheBestEffortsPng) {
    const HardCase& c = GetParam();
    QImage drawn = c.detailed ? detailedPicture(c.side) : test::drawnPicture(c.side);
    // Overwrites the drawing with at most four pixel values at side 64: red is 0 or 60, and the
    // lower half is transparent with blue 60. A side above 160 would take the colour steps past
    // 255.
    if (!c.detailed) {
        // A few flat colours: a lossless palette holds them.
        for (int y = 0; y < c.side; ++y)
            for (int x = 0; x < c.side; ++x)
                drawn.setPixel(x, y, qRgba(x / 32 * 60, 90, y / 32 * 60, y < c.side / 2 ? 255 : 0));
    }
    const auto rgba = test::rgbaOf(drawn);
    const auto make = [&](repaint::Effort effort) {
        return c.colours == 0 ? repaint::losslessPng(rgba, effort)
                              : repaint::indexedPng(rgba, c.colours, effort);
    };
    const auto estimate = make(repaint::Effort::Estimate);
    const auto best = make(repaint::Effort::Best);
    ASSERT_TRUE(estimate && best);
    // hardenAhead gets a copy, leaving estimate as the one whose hardening starts only when asked
    // for.
    auto ahead = *estimate;
    repaint::hardenAhead(ahead);
    // The cast gives both list members one pointer type, as ahead is not const and the estimate
    // is.
    for (const repaint::Png* from : {&*estimate, static_cast<const repaint::Png*>(&ahead)}) {
        const auto hard = repaint::hardened(*from, rgba);
        ASSERT_TRUE(hard);
        // Byte equality shows that neither way in changes the palette or the rows. The bound on
        // size means that room set aside for an estimate is also enough for the final PNG.
        EXPECT_EQ(hard->bytes(), best->bytes());
        EXPECT_LE(hard->size(), estimate->size());
        EXPECT_EQ(hard->colourType, best->colourType);
        EXPECT_EQ(hard->colours, best->colours);
        EXPECT_EQ(hard->lossless, best->lossless);
    }
}

// Both encoders are covered: a count of 0 goes through losslessPng, whether it ends as full colour
// or as a palette, and the others go through indexedPng.
INSTANTIATE_TEST_SUITE_P(Kinds, HardenedEstimate,
                         testing::Values(HardCase{"fullColour256", 256, true, 0},
                                         HardCase{"fullColour48", 48, true, 0},
                                         HardCase{"losslessPalette", 64, false, 0},
                                         HardCase{"indexed256Colours", 256, true, 256},
                                         HardCase{"indexed16Colours", 64, true, 16}),
                         [](const testing::TestParamInfo<HardCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace orvistan
