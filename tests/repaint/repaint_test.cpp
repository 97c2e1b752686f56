#include "repaint/drawing.h"
#include "repaint/growrepaint.h"
#include "repaint/repaint.h"
#include "repaint/sources.h"
#include "repaintfixtures.h"
#include "rgbaimage.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace orvistan {
namespace {

using repaint::Making;
using repaint::Method;
using repaint::Request;
using repaint::Status;
using test::Bytes;
using test::IconImage;
using test::PeBuilder;

// The bytes of program outside its icon images: what must never change.
Bytes outsideImages(const Bytes& program) {
    // Blanks the images in a copy, so two programs compare equal if they differ only there. The
    // records that say where an image lies are not blanked, so a moved image still shows as a
    // difference. Offset plus size must lie inside the program, as fill_n checks no bounds.
    Bytes rest = program;
    for (const auto& group : test::groupsOf(program))
        for (const auto& entry : group.entries)
            if (entry.imageOffset)
                std::fill_n(rest.begin() + static_cast<std::ptrdiff_t>(*entry.imageOffset),
                            entry.imageSize, std::uint8_t{0});
    return rest;
}

// GoogleTest makes a new object of this class for each test, so a test may overwrite the picture
// or change its request without upsetting the next.
class Repaint : public testing::Test {
protected:
    // Must stay the first member: the paths below are made from it, and members are initialised in
    // the order they are declared.
    test::TempDir dir;
    std::filesystem::path original = dir / "app.exe";
    // The fixture only names this file and never creates it, so tests can take its existence as
    // proof that repaint wrote something.
    std::filesystem::path result = dir / "app-new.exe";
    std::filesystem::path picture = dir / "picture.png";
    // 256 pixels a side is the most an icon directory can state, so this picture fills a slot
    // exactly or by scaling down.
    const QImage drawn = test::drawnPicture(256);
    // Stands for data that follows the program's sections, which a run has to carry over
    // untouched.
    const Bytes appended = Bytes(3000, 0xA5);

    // Call this after the last group or data has been added: it builds the program at once, and
    // later changes to the builder do not reach the disk.
    void writeProgram(PeBuilder& builder) { test::writeBytes(original, builder.build()); }

    // Returns a new request at each call, so a loop can alter its own without carrying settings
    // into the next round. Whatever is not set here, such as the group or dryRun, keeps the
    // default of Request.
    Request request() const {
        Request r;
        r.original = original;
        r.result = result;
        r.pictures = {picture};
        return r;
    }

    // Runs before each test body; a test that needs another picture writes it over the same path.
    void SetUp() override { test::writeBytes(picture, test::pngFileOf(drawn)); }
};

// The mean error per colour channel (of 255, over the picture's opaque pixels) that each depth
// may show against the picture: 16 colours dither the disc's shading, 256 nearly hold it, 24 bits
// and more are exact. Black and white images are held to the brightness of 4x4 blocks instead
// (mean error at most 35 of 255), which is what their dithering keeps.
double allowedColourError(std::uint16_t depth, bool png) {
    // The PNG flag is asked first, so a PNG image gets the tight bound whatever bit count its
    // directory entry states.
    if (png || depth >= 24)
        return 1.0;
    // Leaves 6.0 for 4 bits and 2.0 for 8. A depth of 1 would get 2.0 as well, far too strict for
    // dithered black and white, so the caller must handle it before coming here.
    return depth == 4 ? 6.0 : 2.0;
}

// Every image is decoded by two readers, decodeOwn and Qt, so an encoding that only one of them
// understands does not pass.
TEST_F(Repaint, EveryDepthAndSizeKeepsItsBytesAndShowsThePicture) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON", test::everyKind());
    builder.appendData(appended);
    writeProgram(builder);
    const Bytes before = test::readFile(original);

    const auto outcome = repaint::repaint(request());
    // An ASSERT, because the checks below would otherwise read a result that was never written.
    ASSERT_EQ(outcome.status, Status::Written) << outcome.failureReason;
    ASSERT_EQ(outcome.rows.size(), 36u);
    EXPECT_EQ(outcome.replacedCount(), 36u);

    const Bytes after = test::readFile(result);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(outsideImages(after), outsideImages(before)) << "only image bytes may change";
    // The sizes were just found equal, so the last 3000 bytes are where the appended data has to
    // be.
    EXPECT_TRUE(std::equal(appended.begin(), appended.end(), after.end() - 3000));
    EXPECT_EQ(test::readFile(original), before);

    const auto groups = test::groupsOf(after);
    ASSERT_EQ(groups.size(), 1u);
    // Loads the picture through repaint's own loader, and pictureFor scales it below. The expected
    // image thus shares the run's scaling, and differences come from encoding; the scaling itself
    // is tested by the AreaAverage suite.
    const auto sources = repaint::loadPictures({picture});
    for (std::size_t i = 0; i < groups[0].entries.size(); ++i) {
        const auto& entry = groups[0].entries[i];
        // The directory keeps the width in one byte, where 256 does not fit and is written as 0.
        const auto side = entry.width == 0 ? 256u : entry.width;
        // The entry comes from the new program but also locates the image in the old one, which
        // relies on the layout being the same in both.
        const auto oldImage = test::imageBytes(before, entry);
        const auto newImage = test::imageBytes(after, entry);
        const bool png = test::isPng(oldImage);
        SCOPED_TRACE(std::to_string(side) + "px " +
                     (png ? std::string("PNG") : std::to_string(entry.bitCount) + " bits"));
        EXPECT_NE(Bytes(oldImage.begin(), oldImage.end()), Bytes(newImage.begin(), newImage.end()));
        // For a PNG, 8 bytes of signature, 4 of chunk length, 4 of chunk type and 4 each for width
        // and height make the 24 compared.
        if (png) {
            // Signature, IHDR length and type, width and height; the colour type may change.
            EXPECT_TRUE(std::equal(oldImage.begin(), oldImage.begin() + 24, newImage.begin()));
        } else {
            // 40 bytes is the length of the BITMAPINFOHEADER that an icon bitmap starts with. Its
            // size and depth must go on matching the directory entry, which is not rewritten.
            EXPECT_TRUE(std::equal(oldImage.begin(), oldImage.begin() + 40, newImage.begin()))
                << "the header stays as it is";
        }
        // The picture is 256 pixels wide, so only the 256 slot takes it as it is; each smaller one
        // is scaled down.
        const QImage expected = test::qimageOf(repaint::pictureFor(
            sources.sources[0], side == 256 ? Making::Exact : Making::ScaledDown, side, side));
        const QImage own = test::decodeOwn(newImage, side, entry.bitCount);
        const QImage qt = test::decodeQt(newImage, side, entry.bitCount);
        const auto ownDifference = test::compare(own, expected);
        EXPECT_LE(ownDifference.coverage, 0.02) << "the mask follows the picture's alpha";
        // Only these two kinds can hold partial transparency. The lower depths have a mask of one
        // bit per pixel, so for them the coverage above is all that can be asked.
        if (png || entry.bitCount == 32) {
            EXPECT_LE(ownDifference.alpha, 1.0) << "alpha is kept";
        }
        // A single dithered pixel is either black or white and may be far from the picture even
        // when the image looks right, so brightness is compared over blocks of 4x4.
        if (entry.bitCount == 1) {
            EXPECT_LE(test::blockBrightnessError(own, expected, 4), 35);
            EXPECT_LE(test::blockBrightnessError(qt, expected, 4), 35) << "as Qt reads it";
        } else {
            EXPECT_LE(ownDifference.colour, allowedColourError(entry.bitCount, png));
            EXPECT_LE(test::compare(qt, expected).colour, allowedColourError(entry.bitCount, png))
                << "as Qt reads it";
        }
    }
}

// Runs the same request twice: first one misfit stops the whole run, then skipUnfitting lets the
// other image be replaced.
TEST_F(Repaint, SlotTooSmallWritesNothingAndNamesTheImage) {
    // A flat PNG compresses to a few hundred bytes; noise cannot follow it there.
    QImage flat(48, 48, QImage::Format_ARGB32);
    flat.fill(QColor(10, 200, 30));
    // The length of these bytes becomes the length of the slot, and so the most the new image may
    // take.
    IconImage tight{48, 48, 32, true, test::pngFileOf(flat)};
    PeBuilder builder;
    // The order matters below: index 0 is the image that fits, index 1 the one that does not.
    builder.addIconGroup("MAINICON", {test::slotImage(32, 32, false), tight});
    writeProgram(builder);
    test::writeBytes(picture, test::pngFileOf(test::noisePicture(256)));
    const Bytes before = test::readFile(original);

    auto r = request();
    const auto outcome = repaint::repaint(r);
    EXPECT_EQ(outcome.status, Status::Unfitting);
    EXPECT_FALSE(std::filesystem::exists(result));
    ASSERT_EQ(outcome.unfittingCount(), 1u);
    const auto& row = outcome.rows[1];
    EXPECT_FALSE(row.fits());
    EXPECT_EQ(row.group, "MAINICON");
    // The index counts from 0 within the group, so 1 is the second image.
    EXPECT_EQ(row.index, 1u);
    EXPECT_EQ(row.width, 48u);
    EXPECT_EQ(row.length, tight.bytes.size());
    // The row tells how many bytes the image would have needed, so a user can see by how much the
    // slot falls short.
    EXPECT_GT(row.encoded.needed, row.length);

    // The first run wrote nothing, so the original is still as it was and the result path is still
    // free.
    r.skipUnfitting = true;
    const auto skipped = repaint::repaint(r);
    ASSERT_EQ(skipped.status, Status::Written);
    EXPECT_EQ(skipped.replacedCount(), 1u);
    const Bytes after = test::readFile(result);
    const auto entries = test::groupsOf(after)[0].entries;
    const auto keptImage = test::imageBytes(after, entries[1]);
    EXPECT_EQ(Bytes(keptImage.begin(), keptImage.end()), tight.bytes) << "kept as it was";
    const auto newImage = test::imageBytes(after, entries[0]);
    const auto oldImage = test::imageBytes(before, entries[0]);
    // Shows that the fitting image really was replaced, and that the skipped neighbour did not
    // hold it back.
    EXPECT_FALSE(std::equal(newImage.begin(), newImage.end(), oldImage.begin()));
}

TEST_F(Repaint, PngImagesTooShortTakeBytesFromALongerOneOfTheirRun) {
    QImage flat(48, 48, QImage::Format_ARGB32);
    flat.fill(QColor(10, 200, 30, 200));
    const Bytes png = test::pngFileOf(flat);
    IconImage shorter{48, 48, 32, true, png}, longer{48, 48, 32, true, png};
    // The 40 zero bytes follow the end of the PNG, where readers stop. They lengthen the slot
    // without changing its picture.
    longer.bytes.resize(png.size() + 40, 0);
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {shorter, longer, test::slotImage(48, 32, true)});
    writeProgram(builder);
    test::writeBytes(picture, test::pngFileOf(test::noisePicture(48)));
    auto r = request();
    // The rows and budgets already hold the whole plan, so no file has to be written to check the
    // lengths.
    r.dryRun = true;
    const auto outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.rows.size(), 3u);
    for (const auto& row : outcome.rows)
        EXPECT_TRUE(row.fits()) << row.encoded.why;
    // Three neighbouring PNG images share one budget: their lengths count as one stretch that can
    // be divided anew.
    ASSERT_EQ(outcome.budgets.size(), 1u);
    EXPECT_TRUE(outcome.budgets[0].divided);
    // The first image outgrows its old slot, which is possible only because another gives up
    // bytes.
    EXPECT_GT(outcome.rows[0].newLength, outcome.rows[0].length);
    // The total may not exceed the old stretch, or the images would run into the bytes that follow
    // it.
    EXPECT_LE(outcome.budgets[0].used, outcome.budgets[0].length);
}

TEST_F(Repaint, DryRunPlansAndWritesNothing) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON",
                         {test::slotImage(16, 4, false), test::slotImage(48, 32, true)});
    writeProgram(builder);
    const Bytes before = test::readFile(original);
    // The second round names the original as the result. There a dry run that wrote after all
    // would destroy the user's program, so the original is compared in both rounds.
    for (const bool intoOriginal : {false, true}) {
        auto r = request();
        r.dryRun = true;
        if (intoOriginal)
            r.result = original;
        const auto outcome = repaint::repaint(r);
        EXPECT_EQ(outcome.status, Status::Planned);
        ASSERT_EQ(outcome.rows.size(), 2u);
        EXPECT_TRUE(outcome.rows[0].fits());
        EXPECT_EQ(outcome.rows[0].making, Making::ScaledDown);
        // The slot held a PNG and must get a PNG again; either of the two PNG methods will do.
        EXPECT_EQ(outcome.rows[1].encoded.method == Method::Png ||
                      outcome.rows[1].encoded.method == Method::PngFewerColours,
                  true);
        EXPECT_FALSE(std::filesystem::exists(result));
        EXPECT_EQ(test::readFile(original), before);
    }
}

TEST_F(Repaint, ResultMayNameTheOriginal) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::slotImage(32, 8, false)});
    builder.appendData(appended);
    writeProgram(builder);
    // Has to be read before the run, which writes over this very file.
    const Bytes before = test::readFile(original);
    auto r = request();
    r.result = original;
    ASSERT_EQ(repaint::repaint(r).status, Status::Written);
    const Bytes after = test::readFile(original);
    EXPECT_EQ(after.size(), before.size());
    // Together with the next check this places the change: the file differs as a whole but not
    // outside its images, so the images are what changed.
    EXPECT_NE(after, before);
    EXPECT_EQ(outsideImages(after), outsideImages(before));
}

TEST_F(Repaint, IcoImageOfTheExactKindIsCopiedByteForByte) {
    const IconImage mine = test::slotImage(32, 4, false, 11);
    const IconImage other = test::slotImage(16, 32, false, 12);
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::slotImage(32, 4, false), test::slotImage(32, 32, false),
                                      test::slotImage(16, 32, false)});
    writeProgram(builder);
    const auto ico = dir / "mine.ico";
    // The .ico lists its images in another order than the program, 16x16 first. Taking them by
    // position instead of by size and depth would fail.
    test::writeBytes(ico, test::icoFile({other, mine}));
    auto r = request();
    r.pictures = {ico};
    const auto outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Written);
    // The 4-bit 32x32 slot finds its exact kind in the .ico, so the bytes are copied and nothing
    // is dithered or encoded anew.
    EXPECT_EQ(outcome.rows[0].encoded.method, Method::Copied);
    EXPECT_EQ(outcome.rows[1].encoded.method, Method::Bitmap) << "32 bits: same size, other depth";
    EXPECT_EQ(outcome.rows[2].encoded.method, Method::Copied);
    const Bytes after = test::readFile(result);
    const auto entries = test::groupsOf(after)[0].entries;
    const auto copied = test::imageBytes(after, entries[0]);
    EXPECT_EQ(Bytes(copied.begin(), copied.end()), mine.bytes);
    const auto copied16 = test::imageBytes(after, entries[2]);
    EXPECT_EQ(Bytes(copied16.begin(), copied16.end()), other.bytes);
    // The 32-bit 32x32 image is made from the .ico's 32x32 image, whatever its depth.
    const auto made = test::imageBytes(after, entries[1]);
    // The source has at most sixteen colours and 32 bits can hold each of them exactly, so hardly
    // any difference is allowed.
    const auto diff =
        test::compare(test::decodeOwn(made, 32, 32), test::decodeOwn(mine.bytes, 32, 4));
    EXPECT_LE(diff.colour, 1.0);
}

TEST_F(Repaint, UnreadablePictureIsNamedAndNothingIsWritten) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::slotImage(32, 8, false)});
    writeProgram(builder);
    const auto garbage = dir / "notes.png";
    test::writeBytes(garbage, Bytes(100, 0x42));
    const auto missing = dir / "gone.svg";
    struct Case {
        std::filesystem::path path;
        std::string reason;
    };
    for (const auto& c :
         {Case{garbage,
               "it is not a picture of a kind that can be read (PNG, JPEG, BMP, ICO, SVG or SVGZ)"},
          Case{missing, "No such file or directory"}, Case{dir.path(), "Is a directory"}}) {
        auto r = request();
        r.pictures = {picture, c.path};
        const auto outcome = repaint::repaint(r);
        EXPECT_EQ(outcome.status, Status::PictureUnreadable) << c.path;
        EXPECT_EQ(outcome.failurePath, c.path);
        EXPECT_EQ(outcome.failureReason, c.reason);
        // Read ahead once for a repaint and a plan of growing: both end as the repaint did.
        const auto loaded = repaint::preloadPictures(r);
        ASSERT_TRUE(loaded);
        const auto again = repaint::repaintLoaded(r, loaded);
        EXPECT_EQ(again.status, Status::PictureUnreadable) << c.path;
        EXPECT_EQ(again.failurePath, c.path);
        EXPECT_EQ(again.failureReason, c.reason);
        const auto grown = repaint::growRepaint({r, false, loaded});
        EXPECT_EQ(grown.status, repaint::GrowStatus::Failed);
        EXPECT_EQ(grown.failure.failurePath, c.path);
        EXPECT_EQ(grown.failure.failureReason, c.reason);
        EXPECT_FALSE(std::filesystem::exists(result));
    }
}

TEST_F(Repaint, PicturesReadAheadStopAtTheFirstThatCannotBeRead) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON",
                         {test::slotImage(16, 8, false), test::slotImage(32, 8, false)});
    writeProgram(builder);
    const auto garbage = dir / "notes.png";
    test::writeBytes(garbage, Bytes(100, 0x42));
    auto r = request();
    r.pictures = {garbage};
    r.smallPictures = {dir / "gone.png"};
    const auto loaded = repaint::preloadPictures(r);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->smallPictures.failure);
    const auto outcome = repaint::repaintLoaded(r, loaded);
    EXPECT_EQ(outcome.status, Status::PictureUnreadable);
    EXPECT_EQ(outcome.failurePath, garbage);
    EXPECT_EQ(outcome.failurePath, repaint::repaint(r).failurePath);

    // The large pictures read, the small one that cannot be is the one named.
    r.pictures = {picture};
    const auto small = repaint::repaintLoaded(r, repaint::preloadPictures(r));
    EXPECT_EQ(small.status, Status::PictureUnreadable);
    EXPECT_EQ(small.failurePath, dir / "gone.png");
    EXPECT_FALSE(std::filesystem::exists(result));

    // Nothing to read: the repaint says so as it does unaided.
    r.pictures.clear();
    r.smallPictures.clear();
    EXPECT_EQ(repaint::repaintLoaded(r, repaint::preloadPictures(r)).status, Status::NoPictures);
}

TEST_F(Repaint, AnyPictureQtReadsServes) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON",
                         {test::slotImage(32, 32, false), test::slotImage(16, 8, false)});
    writeProgram(builder);
    const auto bmp = dir / "picture.bmp";
    // Saving must succeed, or the run would fail for a missing file and say nothing about BMP. At
    // 32x32 the picture fits the first slot exactly and has to be halved for the second.
    ASSERT_TRUE(drawn.convertToFormat(QImage::Format_RGB32)
                    .scaled(32, 32)
                    .save(QString::fromStdString(bmp.string()), "BMP"));
    auto r = request();
    r.pictures = {bmp};
    const auto outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Written);
    EXPECT_EQ(outcome.rows[0].making, Making::Exact);
    EXPECT_EQ(outcome.rows[1].making, Making::ScaledDown);
    // at() throws on an empty list, where [] would read out of bounds.
    EXPECT_EQ(outcome.sources.at(0).width, 32);
}

// The window's two icon files: the 16x16 one makes the images of 16 pixels and less, the 32x32
// one every larger image; either alone serves every size.
TEST_F(Repaint, SmallPicturesServeSixteenPixelsAndLess) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON",
                         {test::slotImage(48, 32, false), test::slotImage(32, 32, false),
                          test::slotImage(16, 32, false)});
    writeProgram(builder);
    const auto small = dir / "small.png";
    test::writeBytes(small, test::pngFileOf(test::drawnPicture(16)));
    auto r = request();
    r.smallPictures = {small};
    const auto both = repaint::repaint(r);
    ASSERT_EQ(both.status, Status::Written);
    // The ordinary pictures are numbered first and the small ones after them: 0 is the 256
    // picture, 1 the 16 one.
    ASSERT_EQ(both.sources.size(), 2u);
    EXPECT_EQ(both.rows[0].source, 0u);
    EXPECT_EQ(both.rows[1].source, 0u);
    EXPECT_EQ(both.rows[2].source, 1u);
    EXPECT_EQ(both.rows[2].making, Making::Exact);

    // Without ordinary pictures the small one moves up to index 0 and has to serve the 32 and 48
    // slots too.
    r.pictures.clear();
    const auto onlySmall = repaint::repaint(r);
    // The result of the first run is still on disk, so this also shows that an existing result
    // does not stop a run.
    ASSERT_EQ(onlySmall.status, Status::Written);
    for (const auto& row : onlySmall.rows)
        EXPECT_EQ(row.source, 0u);
    // 48 pixels are made from 16, and nothing larger is at hand.
    EXPECT_EQ(onlySmall.rows[0].making, Making::ScaledUp);
}

TEST_F(Repaint, ResultThatCannotBeWrittenIsNamed) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::slotImage(16, 4, false)});
    writeProgram(builder);
    const Bytes before = test::readFile(original);
    auto r = request();
    r.result = dir.path(); // a folder
    const auto outcome = repaint::repaint(r);
    EXPECT_EQ(outcome.status, Status::FileFailure);
    // FileFailure is also the status when the original cannot be read; this flag tells the two
    // apart.
    EXPECT_TRUE(outcome.failureWhileWriting);
    EXPECT_EQ(outcome.failurePath, dir.path());
    EXPECT_EQ(outcome.failureReason, "Is a directory");
    EXPECT_EQ(test::readFile(original), before);
}

// Each entry points at a complete image, so the count is the only ground for refusal. Decoding all
// of them would take 300 times 256 x 256 x 4 bytes, about 79 MB, from a file that holds one image.
TEST_F(Repaint, IconFileListingOneImageOverAndOverIsRefused) {
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::slotImage(32, 8, false)});
    writeProgram(builder);
    Bytes ico = test::icoFile({test::slotImage(256, 32, false)});
    // The same directory entry 300 times, each pointing at the one image.
    const Bytes entry(ico.begin() + 6, ico.begin() + 22);
    Bytes many;
    // The header's three fields: a reserved 0, the type 1 for icons, and the number of entries.
    test::append16le(many, 0);
    test::append16le(many, 1);
    test::append16le(many, 300);
    // 6 + 300 x 16 = 4806, the first byte after the longer directory.
    const std::size_t imageAt = 6 + 300 * 16;
    for (int i = 0; i < 300; ++i) {
        many.insert(many.end(), entry.begin(), entry.end());
        // The last 4 bytes of an entry are the image's offset. The copied one still says 22, which
        // now lies inside the directory, so it is set to 4806.
        test::put32le(many, many.size() - 4, static_cast<std::uint32_t>(imageAt));
    }
    many.insert(many.end(), ico.begin() + 22, ico.end());
    const auto path = dir / "many.ico";
    test::writeBytes(path, many);
    auto r = request();
    r.pictures = {path};
    const auto outcome = repaint::repaint(r);
    EXPECT_EQ(outcome.status, Status::PictureUnreadable);
    EXPECT_EQ(outcome.failureReason,
              "the icon file lists 300 images, more than any icon file holds");
    EXPECT_FALSE(std::filesystem::exists(result));
}

// The drawing is red on the left and blue on the right, so a blurred or shifted border shows at
// once in the two middle columns.
TEST_F(Repaint, DrawingsAreRenderedAtEachSize) {
    const auto svg = dir / "drawing.svg";
    {
        // The inner block closes the stream, so the drawing is on disk in full before repaint
        // opens it.
        std::ofstream out(svg);
        out << R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)"
               R"(<rect x="0" y="0" width="50" height="100" fill="#ff0000"/>)"
               R"(<rect x="50" y="0" width="50" height="100" fill="#0000ff"/></svg>)";
    }
    PeBuilder builder;
    builder.addIconGroup("MAINICON",
                         {test::slotImage(16, 32, false), test::slotImage(64, 24, false)});
    writeProgram(builder);
    auto r = request();
    r.pictures = {svg};
    const auto outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Written);
    const Bytes after = test::readFile(result);
    const auto entries = test::groupsOf(after)[0].entries;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(outcome.rows[i].making, Making::Rendered);
        // The width byte can be used as it is, because neither slot is 256 pixels wide.
        const int side = entries[i].width;
        QImage want(side, side, QImage::Format_ARGB32);
        want.fill(QColor(0, 0, 255));
        QPainter painter(&want);
        painter.fillRect(0, 0, side / 2, side, QColor(255, 0, 0));
        // Painting has to end before the image is compared.
        painter.end();
        const auto diff =
            test::compare(test::decodeOwn(test::imageBytes(after, entries[i]),
                                          static_cast<std::uint32_t>(side), entries[i].bitCount),
                          want);
        EXPECT_LE(diff.colour, 1.0) << side;
        // Sharp at every size: the border column between the halves is pure, not blurred.
        const QImage decoded =
            test::decodeOwn(test::imageBytes(after, entries[i]), static_cast<std::uint32_t>(side),
                            entries[i].bitCount);
        // For 16 pixels these are columns 7 and 8, for 64 columns 31 and 32. qRgb sets full alpha,
        // so the pixels must be opaque as well.
        EXPECT_EQ(decoded.pixel(side / 2 - 1, side / 2), qRgb(255, 0, 0));
        EXPECT_EQ(decoded.pixel(side / 2, side / 2), qRgb(0, 0, 255));
    }
}

TEST_F(Repaint, DrawingOfAnotherShapeKeepsItsProportions) {
    const auto svg = dir / "wide.svg";
    {
        // At 4 bytes a pixel the stated size would come to 80 GB, while the viewBox gives the same
        // shape of 2 to 1.
        std::ofstream out(svg);
        // A drawing claiming an enormous size must not cost memory: only its shape counts.
        out << R"(<svg xmlns="http://www.w3.org/2000/svg" width="200000" height="100000" )"
               R"(viewBox="0 0 2 1"><rect width="2" height="1" fill="#00ff00"/></svg>)";
    }
    PeBuilder builder;
    builder.addIconGroup("MAINICON", {test::slotImage(32, 32, false)});
    writeProgram(builder);
    auto r = request();
    r.pictures = {svg};
    ASSERT_EQ(repaint::repaint(r).status, Status::Written);
    const Bytes after = test::readFile(result);
    const QImage decoded =
        test::decodeOwn(test::imageBytes(after, test::groupsOf(after)[0].entries[0]), 32, 32);
    // In a 32x32 slot the drawing becomes 32 wide and 16 high. Centred, it fills rows 8 to 23, so
    // rows 2 and 29 stay transparent and row 16 is green.
    EXPECT_EQ(qAlpha(decoded.pixel(16, 2)), 0) << "above the band";
    EXPECT_EQ(decoded.pixel(16, 16), qRgb(0, 255, 0));
    EXPECT_EQ(qAlpha(decoded.pixel(16, 29)), 0) << "below the band";
}

TEST_F(Repaint, GroupsAreChosenByTheDesktopsRuleByNameOrAll) {
    PeBuilder builder;
    builder.addIconGroup(7, {test::slotImage(16, 4, false)});
    builder.addIconGroup("ZEBRA", {test::slotImage(32, 8, false)});
    builder.addIconGroup("APPLE", {test::slotImage(48, 32, false)});
    writeProgram(builder);
    struct Case {
        std::string group;
        std::vector<std::string> chosen;
    };
    // "desktop" picks APPLE, though it was added last and stands second in the list for "all", so
    // the choice is not just the first group found. Names match whatever their case, a number
    // works with or without #, and "all" lists named groups before the numbered one.
    for (const auto& c : {Case{"desktop", {"APPLE"}}, Case{"zebra", {"ZEBRA"}}, Case{"#7", {"#7"}},
                          Case{"7", {"#7"}}, Case{"all", {"ZEBRA", "APPLE", "#7"}}}) {
        auto r = request();
        r.group = c.group;
        r.dryRun = true;
        const auto outcome = repaint::repaint(r);
        EXPECT_EQ(outcome.status, Status::Planned) << c.group;
        EXPECT_EQ(outcome.groups, c.chosen) << c.group;
    }
    auto r = request();
    r.group = "NONE";
    const auto outcome = repaint::repaint(r);
    EXPECT_EQ(outcome.status, Status::GroupNotFound);
    // The reason is the bare name that was asked for, not a sentence.
    EXPECT_EQ(outcome.failureReason, "NONE");
}

TEST_F(Repaint, ImageSharedByTwoGroupsIsMadeOnce) {
    PeBuilder builder;
    // The returned id is that of the group's RT_ICON resource, which the second directory names
    // again below.
    const auto first = builder.addIconGroup("ONE", {test::slotImage(32, 8, false)});
    // A second group whose directory names the same RT_ICON.
    Bytes directory;
    test::append16le(directory, 0);
    test::append16le(directory, 1);
    test::append16le(directory, 1);
    // Width, height, number of colours and a reserved byte; then follow planes, bit count, length
    // and id. An entry in a program ends in a 2-byte id, where an .ico has a 4-byte offset.
    directory.insert(directory.end(), {32, 32, 0, 0});
    test::append16le(directory, 1);
    test::append16le(directory, 8);
    test::append32le(directory,
                     static_cast<std::uint32_t>(test::slotImage(32, 8, false).bytes.size()));
    test::append16le(directory, first);
    builder.addResource(test::rtGroupIcon, "TWO", directory);
    writeProgram(builder);
    auto r = request();
    r.group = "all";
    const auto outcome = repaint::repaint(r);
    ASSERT_EQ(outcome.status, Status::Written);
    ASSERT_EQ(outcome.rows.size(), 2u);
    // The second row points back to row 0, counted over all groups, so the shared image is encoded
    // once and cannot be written in two versions.
    EXPECT_EQ(outcome.rows[1].sameAs, std::optional<std::size_t>(0));
    EXPECT_TRUE(outcome.rows[1].fits());
}

TEST_F(Repaint, DirectoriesListingOneImageOverAndOverStayCheap) {
    PeBuilder builder;
    const auto image = test::slotImage(32, 8, false);
    const auto id = builder.addIconGroup("MAIN", {image});
    // Builds a directory of count entries that all name the same image. Each takes 14 bytes, so
    // 40000 entries cost 560006 bytes with the header. The count field has 16 bits, so count must
    // not exceed 65535.
    const auto directory = [&](std::size_t count) {
        Bytes bytes;
        test::append16le(bytes, 0);
        test::append16le(bytes, 1);
        test::append16le(bytes, static_cast<std::uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            bytes.insert(bytes.end(), {32, 32, 0, 0});
            test::append16le(bytes, 1);
            test::append16le(bytes, 8);
            test::append32le(bytes, static_cast<std::uint32_t>(image.bytes.size()));
            test::append16le(bytes, id);
        }
        return bytes;
    };
    builder.addResource(test::rtGroupIcon, "MANY", directory(40000));
    builder.addResource(test::rtGroupIcon, "MORE", directory(40000));
    writeProgram(builder);

    // One group: the one image is made once, and every entry says it is the same.
    auto r = request();
    r.group = "MANY";
    const auto one = repaint::repaint(r);
    ASSERT_EQ(one.status, Status::Written);
    ASSERT_EQ(one.rows.size(), 40000u);
    // Even the last row points straight at row 0, not at the row before it, so there is no chain
    // to follow.
    EXPECT_EQ(one.rows.back().sameAs, std::optional<std::size_t>(0));

    r.group = "all";
    // Removes what the first run wrote; otherwise the check at the end would find that file.
    std::filesystem::remove(result);
    const auto all = repaint::repaint(r);
    EXPECT_EQ(all.status, Status::TooManyImages);
    // 1 + 40000 + 40000 entries. The limit counts entries, not different images, of which there is
    // only one here.
    EXPECT_EQ(all.failureReason, "80001");
    EXPECT_FALSE(std::filesystem::exists(result));
}

TEST_F(Repaint, WhatCannotBeRepaintedIsSaid) {
    const auto notProgram = dir / "notes.txt";
    // 4096 bytes would be enough for a program's headers, so it is not for being short that the
    // file is refused.
    test::writeBytes(notProgram, Bytes(4096, 'x'));
    PeBuilder empty;
    // Gives the program a resource that is not an icon, so it can be read as a program and fails
    // only for want of an icon group.
    empty.addResource(test::rtRcData, 1, Bytes(16, 1));
    const auto noIcons = dir / "noicons.exe";
    test::writeBytes(noIcons, empty.build());
    struct Case {
        std::filesystem::path program;
        Status status;
    };
    for (const auto& c : {Case{notProgram, Status::NotAProgram}, Case{noIcons, Status::NoIconGroup},
                          Case{dir / "missing.exe", Status::FileFailure}}) {
        auto r = request();
        r.original = c.program;
        const auto outcome = repaint::repaint(r);
        EXPECT_EQ(outcome.status, c.status) << c.program;
        EXPECT_EQ(outcome.failurePath, c.program);
        EXPECT_FALSE(std::filesystem::exists(result));
    }
}

// Which picture stands for which image: the exact size, else the smallest larger, else the
// largest; a drawing before scaling.
struct ChoiceCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<int> sizes; // 0: a drawing
    std::uint32_t slot;
    // An index into sizes, since the sources are built in that order.
    std::size_t source;
    Making making;
};

class SourceChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SourceChoice, Picks) {
    constexpr std::string_view square =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>)";
    std::vector<repaint::Source> sources;
    for (const int size : GetParam().sizes) {
        repaint::Source source;
        if (size == 0) {
            // The view points into a string literal, which lives as long as the program, so the
            // bytes outlast the call to open.
            const auto bytes = std::as_bytes(std::span(square));
            source.drawing =
                repaint::Drawing::open(
                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 1u << 20)
                    .drawing;
            // If the drawing did not open, the source would hold neither drawing nor image, and
            // the choice below would mean nothing.
            ASSERT_TRUE(source.drawing);
        } else {
            source.image = test::rgbaOf(QImage(size, size, QImage::Format_ARGB32_Premultiplied));
        }
        sources.push_back(std::move(source));
    }
    const auto choice = repaint::chooseSource(sources, GetParam().slot, GetParam().slot, 32);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->source, GetParam().source);
    EXPECT_EQ(choice->making, GetParam().making);
}

// The right answer is index 1 in all five cases, so code that just took the first source would
// fail each of them. In smallestLarger, 48 has to win over 256 for a slot of 32; in
// largestWhenAllSmaller, 24 over 16 and 20 for a slot of 48.
INSTANTIATE_TEST_SUITE_P(
    Pictures, SourceChoice,
    testing::Values(ChoiceCase{"exact", {256, 32, 16}, 32, 1, Making::Exact},
                    ChoiceCase{"smallestLarger", {256, 48, 16}, 32, 1, Making::ScaledDown},
                    ChoiceCase{"largestWhenAllSmaller", {16, 24, 20}, 48, 1, Making::ScaledUp},
                    ChoiceCase{"exactBeforeDrawing", {0, 32}, 32, 1, Making::Exact},
                    ChoiceCase{"drawingBeforeScaling", {256, 0}, 32, 1, Making::Rendered}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AreaAverage, OnePixelCheckerboardBecomesEvenGrey) {
    // Point sampling would give black or white here; averaging the covered area gives grey.
    QImage stripes(256, 256, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            stripes.setPixel(x, y, (x + y) % 2 == 0 ? 0xffffffffu : 0xff000000u);
    // 16 divides 256 evenly, the others do not: at 20, a new pixel covers 12.8 old ones each way.
    // The cut pixels at its edges tip the balance a little, hence the tolerance of 3.
    for (const int side : {16, 20, 24, 48}) {
        const QImage small = test::qimageOf(
            repaint::areaAverage(test::rgbaOf(stripes), test::side(side), test::side(side)));
        ASSERT_EQ(small.size(), QSize(side, side));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                ASSERT_NEAR(qRed(small.pixel(x, y)), 128, 3) << side << " at " << x << "," << y;
    }
}

TEST(AreaAverage, EachPixelIsTheMeanOfTheAreaItCovers) {
    QImage noise(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::uint32_t state = 7;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            state = state * 1103515245u + 12345u;
            // Takes higher bits of the state, because the lowest bits of such a generator repeat
            // after very few steps.
            const int v = static_cast<int>((state >> 16) & 255);
            noise.setPixel(x, y, qRgb(v, v, v));
        }
    // Whole factors: each new pixel is its block's mean, rounded.
    for (const int side : {16, 32, 64}) {
        // 16, 8 and 4 for the three sides; each new pixel then covers whole old ones and its mean
        // can be worked out exactly.
        const int factor = 256 / side;
        const QImage small = test::qimageOf(
            repaint::areaAverage(test::rgbaOf(noise), test::side(side), test::side(side)));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                double mean = 0;
                for (int j = 0; j < factor; ++j)
                    for (int i = 0; i < factor; ++i)
                        mean += qRed(noise.pixel(x * factor + i, y * factor + j));
                mean /= factor * factor;
                // Rounding to a whole value moves it by at most 0.5; the tiny extra is for
                // floating point.
                ASSERT_NEAR(qRed(small.pixel(x, y)), mean, 0.5 + 1e-9) << side;
            }
    }
    // Other factors split pixels between neighbours, and the picture's mean stays.
    const auto meanOf = [](const QImage& image) {
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qRed(image.pixel(x, y));
        return sum / (image.width() * image.height());
    };
    // Here single pixels are hard to predict, but each old pixel still counts once in total,
    // shared between its neighbours. The overall mean may therefore move only by rounding.
    for (const int side : {20, 24, 48, 100})
        EXPECT_NEAR(meanOf(test::qimageOf(repaint::areaAverage(
                        test::rgbaOf(noise), test::side(side), test::side(side)))),
                    meanOf(noise), 0.5)
            << side;
}

TEST(AreaAverage, TransparentPixelsLendNoColour) {
    QImage half(64, 64, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x)
            half.setPixel(x, y, qRgba(255, 0, 0, 255));
    // Transparent white must not turn the edge pink.
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x)
            half.setPixel(x, y, qRgba(255, 255, 255, 0));
    // Five columns of 12.8 pixels: the middle one spans 25.6 to 38.4 and the red ends at 32, so
    // exactly half of it is red and its alpha is about 128.
    const QImage small = test::qimageOf(repaint::areaAverage(test::rgbaOf(half), 5, 5))
                             .convertToFormat(QImage::Format_ARGB32);
    const QRgb edge = small.pixel(2, 2);
    EXPECT_NEAR(qAlpha(edge), 128, 2);
    // Colours must be weighted by alpha. A plain mean of red and transparent white would give a
    // green of about 128, where 0 is asked for.
    EXPECT_EQ(qRed(edge), 255);
    EXPECT_EQ(qGreen(edge), 0);
}

} // namespace
} // namespace orvistan
