#include "repaint/encode.h"

#include "decode/icodecode.h"
#include "rgbaimage.h"

#include <gtest/gtest.h>
#include <png.h>

#include <QBuffer>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

using namespace orvistan;
using namespace orvistan::repaint;
using orvistan::decode::decodeIcoFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(Bytes& out, std::size_t at, std::uint32_t value) {
    put16(out, at, value & 0xffff);
    put16(out, at + 2, value >> 16);
}
void append32be(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::size_t rowBytes(std::size_t width, std::size_t bits) {
    return (width * bits + 31) / 32 * 4;
}

std::size_t tableEntries(std::uint16_t bits, std::uint32_t used) {
    if (bits > 8)
        return 0;
    return used != 0 ? used : 1u << bits;
}

std::size_t dibLength(std::uint32_t side, std::uint16_t bits, std::uint32_t used = 0) {
    return 40 + 4 * tableEntries(bits, used) + rowBytes(side, bits) * side +
           rowBytes(side, 1) * side;
}

// A slot as icon makers lay it out, its old pixels a pattern the new ones must replace; `extra`
// bytes of another pattern follow, as in a block longer than its image.
Bytes dibSlot(std::uint32_t side, std::uint16_t bits, std::uint32_t used = 0,
              std::size_t extra = 0) {
    Bytes slot(dibLength(side, bits, used), 0x5a);
    slot.resize(slot.size() + extra, 0xa5);
    put32(slot, 0, 40);
    put32(slot, 4, side);
    put32(slot, 8, 2 * side);
    put16(slot, 12, 1);
    put16(slot, 14, bits);
    put32(slot, 16, 0);
    put32(slot, 20, static_cast<std::uint32_t>(dibLength(side, bits, used) - 40));
    put32(slot, 24, 0);
    put32(slot, 28, 0);
    put32(slot, 32, used);
    put32(slot, 36, 0);
    return slot;
}

// Signature and IHDR, then filler to `length`: all the encoder reads of the old PNG.
Bytes pngSlot(std::uint32_t side, std::uint8_t colourType, std::size_t length,
              std::uint8_t depth = 8) {
    Bytes slot{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    append32be(slot, 13);
    slot.insert(slot.end(), {'I', 'H', 'D', 'R'});
    append32be(slot, side);
    append32be(slot, side);
    slot.insert(slot.end(), {depth, colourType, 0, 0, 0});
    append32be(slot, 0); // CRC: not read
    slot.resize(length, 0x33);
    return slot;
}

Encoded encodeImage(const Slot& slot, const QImage& picture) {
    return repaint::encodeImage(slot, test::rgbaOf(picture));
}

// An icon-like picture: a shaded disc, a hard-edged square, a soft shadow, on a clear ground.
QImage drawn(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawEllipse(QRectF(s * 0.12, s * 0.16, s * 0.8, s * 0.8));
    QRadialGradient disc(QPointF(s * 0.4, s * 0.35), s * 0.5);
    disc.setColorAt(0, QColor(255, 240, 120));
    disc.setColorAt(0.6, QColor(230, 90, 30));
    disc.setColorAt(1, QColor(120, 20, 60));
    p.setBrush(disc);
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.78, s * 0.78));
    QLinearGradient bar(QPointF(0, 0), QPointF(s, 0));
    bar.setColorAt(0, QColor(20, 60, 200));
    bar.setColorAt(1, QColor(40, 200, 160));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(bar);
    p.drawRect(QRectF(s * 0.5, s * 0.55, s * 0.45, s * 0.4));
    p.end();
    return image;
}

// Noise over a gradient: a picture that no lossless coder makes small.
QImage noisy(int side, unsigned seed) {
    QImage image(side, side, QImage::Format_ARGB32);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-40, 40);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const auto c = [&](int base) { return std::clamp(base + noise(random), 0, 255); };
            image.setPixel(x, y, qRgba(c(x * 255 / side), c(y * 255 / side), c(128), 255));
        }
    return image;
}

// One-image .ico file around an image block.
Bytes icoAround(const Bytes& image, std::uint32_t side, std::uint16_t bits) {
    Bytes ico(22 + image.size(), 0);
    put16(ico, 2, 1);
    put16(ico, 4, 1);
    ico[6] = static_cast<std::uint8_t>(side >= 256 ? 0 : side);
    ico[7] = ico[6];
    ico[8] = static_cast<std::uint8_t>(bits < 8 ? 1u << bits : 0);
    put16(ico, 10, 1);
    put16(ico, 12, bits);
    put32(ico, 14, static_cast<std::uint32_t>(image.size()));
    put32(ico, 18, 22);
    std::copy(image.begin(), image.end(), ico.begin() + 22);
    return ico;
}

QImage qtRead(const Bytes& bytes, const char* format) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.read();
}

// libpng's own reading, which checks every CRC and the zlib stream to its last byte.
QImage libpngRead(const Bytes& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return {};
    image.format = PNG_FORMAT_BGRA; // QImage::Format_ARGB32 in memory on little-endian
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_ARGB32);
    if (png_image_finish_read(&image, nullptr, out.bits(),
                              static_cast<png_int_32>(out.bytesPerLine()), nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return out;
}

// What a picture may become in an image of this kind: a bitmap without alpha keeps a pixel
// opaque or clears it at half alpha; `maskedBlack` is how a reader that ignores the mask sees
// the cleared pixels.
QImage expected(const QImage& source, int bits, bool maskedBlack = false) {
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    if (bits == 32)
        return out;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            if (qAlpha(c) >= 128)
                out.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), 255));
            else
                out.setPixel(x, y, maskedBlack ? qRgba(0, 0, 0, 255) : 0);
        }
    return out;
}

// Mean absolute difference per channel, over premultiplied pixels, so that the colour of a
// transparent pixel does not count.
double meanError(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int y = 0; y < pa.height(); ++y)
        for (int x = 0; x < pa.width(); ++x) {
            const QRgb p = pa.pixel(x, y), q = pb.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    return sum / (4.0 * pa.width() * pa.height());
}

struct Kind {
    const char* name;
    std::uint16_t bits; // 0: PNG
    std::uint8_t colourType;
    double bound; // mean error per channel allowed, on the 0..255 scale
};

// The bounds, as mean absolute error per channel (0..255) over every premultiplied pixel:
// 24 and 32 bits and lossless PNG are exact; a palette costs what dithering leaves (measured:
// 8 bits 0.05, 4 bits 1.6 at most); black and white keeps the shapes only (measured 53).
const Kind kinds[] = {
    {"1bit", 1, 0, 60.0},  {"4bit", 4, 0, 3.0},    {"8bit", 8, 0, 0.5},   {"24bit", 24, 0, 0.0},
    {"32bit", 32, 0, 0.0}, {"pngRgba", 0, 6, 0.0}, {"pngRgb", 0, 2, 0.0},
};

struct Case {
    Kind kind;
    std::uint32_t side;
};

std::vector<Case> everyKindAndSize() {
    std::vector<Case> out;
    for (const auto& kind : kinds)
        for (const std::uint32_t side : {16u, 24u, 32u, 48u, 64u, 256u})
            out.push_back({kind, side});
    return out;
}

class EveryKind : public testing::TestWithParam<Case> {};

TEST_P(EveryKind, KeepsLengthAndHeaderAndDrawsThePicture) {
    const auto [kind, side] = GetParam();
    const QImage picture = drawn(static_cast<int>(side));
    const bool png = kind.bits == 0;
    // A PNG slot as long as the picture uncompressed is always roomy enough.
    const Bytes slot = png ? pngSlot(side, kind.colourType, side * (side * 4 + 1) + 100)
                           : dibSlot(side, kind.bits, 0, 7);
    const Encoded out = encodeImage({side, side, slot}, picture);
    ASSERT_TRUE(out.fits) << out.why;
    ASSERT_EQ(out.bytes.size(), slot.size());
    // A PNG keeps its signature and size and may change its colour type; a DIB its whole header.
    const std::size_t headerBytes = png ? 24 : 40;
    EXPECT_TRUE(
        std::equal(slot.begin(), slot.begin() + static_cast<long>(headerBytes), out.bytes.begin()));

    if (png) {
        EXPECT_EQ(out.method, Method::Png);
        const QImage want = picture.convertToFormat(QImage::Format_ARGB32);
        EXPECT_LE(meanError(libpngRead(out.bytes), want), kind.bound);
        EXPECT_LE(meanError(qtRead(out.bytes, "png"), want), kind.bound);
        EXPECT_LE(meanError(decodeIcoFile(icoAround(out.bytes, side, 32)), want), kind.bound);
        return;
    }
    EXPECT_EQ(out.method, Method::Bitmap);
    EXPECT_EQ(out.bitCount, kind.bits);
    // The block's bytes past the image stay as they were.
    EXPECT_TRUE(std::equal(slot.end() - 7, slot.end(), out.bytes.end() - 7));
    const Bytes ico = icoAround(out.bytes, side, kind.bits);
    EXPECT_LE(meanError(decodeIcoFile(ico), expected(picture, kind.bits)), kind.bound);
    // Qt's own reader leaves out the mask of a 24-bit image.
    EXPECT_LE(meanError(qtRead(ico, "ico"), expected(picture, kind.bits, kind.bits == 24)),
              kind.bound);
}

INSTANTIATE_TEST_SUITE_P(Depths, EveryKind, testing::ValuesIn(everyKindAndSize()),
                         [](const testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.kind.name) + "_" +
                                    std::to_string(param.param.side) + "px";
                         });

class MaskFollowsAlpha : public testing::TestWithParam<std::uint16_t> {};

// The desktop draws a bitmap as (screen AND mask) XOR colour: a masked pixel must be black, and
// black sits at index 0 of a palette.
TEST_P(MaskFollowsAlpha, MaskedPixelsCarryColourZero) {
    const std::uint16_t bits = GetParam();
    const std::uint32_t side = 48; // mask rows of 6 bytes, padded to 8
    const QImage picture = drawn(static_cast<int>(side)).convertToFormat(QImage::Format_ARGB32);
    const Encoded out = encodeImage({side, side, dibSlot(side, bits)}, picture);
    ASSERT_TRUE(out.fits) << out.why;
    const std::size_t pixelsAt = 40 + 4 * tableEntries(bits, 0);
    const std::size_t maskAt = pixelsAt + side * rowBytes(side, bits);
    if (bits <= 8) {
        EXPECT_EQ(out.bytes[40], 0);
        EXPECT_EQ(out.bytes[41], 0);
        EXPECT_EQ(out.bytes[42], 0);
    }
    int masked = 0;
    for (std::uint32_t y = 0; y < side; ++y) {
        const std::size_t fromBottom = side - 1 - y;
        for (std::uint32_t x = 0; x < side; ++x) {
            const int alpha = qAlpha(picture.pixel(static_cast<int>(x), static_cast<int>(y)));
            const auto maskByte = out.bytes[maskAt + fromBottom * rowBytes(side, 1) + x / 8];
            const bool maskSet = (maskByte & (0x80 >> (x % 8))) != 0;
            ASSERT_EQ(maskSet, alpha < 128) << x << "," << y;
            const std::size_t row = pixelsAt + fromBottom * rowBytes(side, bits);
            if (!maskSet)
                continue;
            ++masked;
            if (bits <= 8) {
                const std::size_t bit = x * bits;
                const int index =
                    (out.bytes[row + bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                EXPECT_EQ(index, 0) << x << "," << y;
            } else if (bits == 24) {
                for (std::size_t c = 0; c < 3; ++c)
                    EXPECT_EQ(out.bytes[row + 3 * x + c], 0) << x << "," << y;
            } else {
                EXPECT_EQ(out.bytes[row + 4 * x + 3], alpha) << x << "," << y;
            }
        }
    }
    EXPECT_GT(masked, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, MaskFollowsAlpha, testing::Values(1, 4, 8, 24, 32),
                         [](const testing::TestParamInfo<std::uint16_t>& param) {
                             return std::to_string(param.param) + "bit";
                         });

// A picture of no more colours than the image's table holds (every 16x16 picture at 8 bits)
// keeps each of them exactly, with the transparent pixels masked.
struct FewColours {
    const char* name;
    std::uint32_t side;
    std::uint16_t bits;
    int colours; // opaque colours in the picture; fixed black for the mask is one more at most
};
void PrintTo(const FewColours& c, std::ostream* out) {
    *out << c.name;
}

class FewColoursExactly : public testing::TestWithParam<FewColours> {};

TEST_P(FewColoursExactly, EveryPixelKeepsItsColour) {
    const auto [name, side, bits, colours] = GetParam();
    QImage picture(static_cast<int>(side), static_cast<int>(side), QImage::Format_ARGB32);
    std::mt19937 random(side * 31 + bits);
    std::vector<QRgb> palette;
    for (int i = 0; i < colours; ++i)
        palette.push_back(qRgb(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                               static_cast<int>(random() % 256)));
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(
                x, y,
                (x + y) % 7 == 0
                    ? qRgba(0, 0, 0, 0)
                    : palette[static_cast<std::size_t>(y * picture.width() + x) % palette.size()]);
    const Encoded out = encodeImage({side, side, dibSlot(side, bits)}, picture);
    ASSERT_TRUE(out.fits) << out.why;
    EXPECT_EQ(meanError(decodeIcoFile(icoAround(out.bytes, side, bits)), expected(picture, bits)),
              0.0);
}

INSTANTIATE_TEST_SUITE_P(Tables, FewColoursExactly,
                         testing::Values(FewColours{"every_pixel_its_own_at_16px_8bit", 16, 8, 255},
                                         FewColours{"fifteen_colours_at_32px_4bit", 32, 4, 15},
                                         FewColours{"one_colour_at_48px_4bit", 48, 4, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

// More shades than the table holds: each pixel takes its nearest entry, so a column of one
// shade stays one colour instead of breaking into the dots error diffusion scatters.
TEST(EncodeBitmap, AGradientTakesNoNoise) {
    const std::uint32_t side = 32;
    QImage picture(static_cast<int>(side), static_cast<int>(side), QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 8, 255 - x * 8, 128));
    const Encoded out = encodeImage({side, side, dibSlot(side, 4)}, picture);
    ASSERT_TRUE(out.fits) << out.why;
    const QImage decoded = decodeIcoFile(icoAround(out.bytes, side, 4));
    ASSERT_FALSE(decoded.isNull());
    for (int x = 0; x < decoded.width(); ++x)
        for (int y = 1; y < decoded.height(); ++y)
            ASSERT_EQ(decoded.pixel(x, y), decoded.pixel(x, 0)) << x << "," << y;
}

TEST(EncodeBitmap, ShortColourTableHoldsThePalette) {
    // biClrUsed below the depth's full table: the table and the rows move up to match.
    const Bytes slot = dibSlot(32, 8, 40);
    const Encoded out = encodeImage({32, 32, slot}, drawn(32));
    ASSERT_TRUE(out.fits) << out.why;
    EXPECT_LE(out.colours, 40u);
    const Bytes ico = icoAround(out.bytes, 32, 8);
    EXPECT_LE(meanError(decodeIcoFile(ico), expected(drawn(32), 8)), 8.0);
}

TEST(EncodeBitmap, BlockOneByteShortDoesNotFit) {
    Bytes slot = dibSlot(32, 4);
    const std::size_t full = slot.size();
    slot.pop_back();
    const Encoded out = encodeImage({32, 32, slot}, drawn(32));
    EXPECT_FALSE(out.fits);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_EQ(out.needed, full);
    EXPECT_NE(out.why.find(std::to_string(full)), std::string::npos) << out.why;
}

struct Unreadable {
    const char* name;
    Bytes slot;
};

class UnreadableSlot : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableSlot, SaysWhyAndWritesNothing) {
    const Encoded out = encodeImage({32, 32, GetParam().slot}, drawn(32));
    EXPECT_FALSE(out.fits);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_FALSE(out.why.empty());
}

Bytes withField(Bytes slot, std::size_t at, std::uint32_t value) {
    put32(slot, at, value);
    return slot;
}

INSTANTIATE_TEST_SUITE_P(
    Slots, UnreadableSlot,
    testing::Values(Unreadable{"empty", {}}, Unreadable{"headerCutShort", Bytes(39, 0)},
                    Unreadable{"sixteenBit", dibSlot(32, 16)},
                    Unreadable{"coreHeader", withField(dibSlot(32, 4), 0, 12)},
                    Unreadable{"rleCompressed", withField(dibSlot(32, 8), 16, 1)},
                    Unreadable{"tableLargerThanDepth", withField(dibSlot(32, 4), 32, 17)},
                    Unreadable{"tableIn32Bit", withField(dibSlot(32, 32), 32, 16)},
                    Unreadable{"hugeWidth", withField(dibSlot(32, 32), 4, 0x7fffffff)},
                    Unreadable{"pngIhdrCutShort", Bytes(pngSlot(32, 6, 20))},
                    Unreadable{"pngUnknownColourType", pngSlot(32, 5, 4000)}),
    [](const testing::TestParamInfo<Unreadable>& param) { return std::string(param.param.name); });

std::size_t smallestPng(std::uint32_t side, std::uint8_t colourType, const QImage& picture);

struct PngSlotKind {
    const char* name;
    std::uint8_t colourType;
    std::uint8_t depth;
};

class AnyPngSlot : public testing::TestWithParam<PngSlotKind> {};

// The desktop decodes every colour type in an icon, so a slot of any of them takes the picture,
// in whichever type holds it best.
TEST_P(AnyPngSlot, TakesThePictureAtFullColour) {
    const auto& kind = GetParam();
    const QImage picture = drawn(48);
    const Bytes slot = pngSlot(48, kind.colourType, 48 * (48 * 4 + 1) + 100, kind.depth);
    const Encoded out = encodeImage({48, 48, slot}, picture);
    ASSERT_TRUE(out.fits) << out.why;
    ASSERT_EQ(out.bytes.size(), slot.size());
    EXPECT_EQ(out.method, Method::Png);
    const QImage want = picture.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(meanError(libpngRead(out.bytes), want), 0.0);
    EXPECT_EQ(meanError(qtRead(out.bytes, "png"), want), 0.0);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, AnyPngSlot,
                         testing::Values(PngSlotKind{"grey", 0, 8}, PngSlotKind{"rgb", 2, 8},
                                         PngSlotKind{"palette", 3, 8},
                                         PngSlotKind{"paletteFourBits", 3, 4},
                                         PngSlotKind{"greyAlpha", 4, 8}, PngSlotKind{"rgba", 6, 8},
                                         PngSlotKind{"rgbaSixteenBits", 6, 16}),
                         [](const testing::TestParamInfo<PngSlotKind>& param) {
                             return std::string(param.param.name);
                         });

// A slot too short for full colour takes a palette before it gives up colours, and a palette
// holds the picture in far fewer bytes than reduced true colour would.
TEST(EncodePng, ShortSlotTakesAPaletteOfAllColours) {
    const QImage picture = drawn(64);
    const std::size_t lossless = smallestPng(64, 6, picture);
    const Bytes slot = pngSlot(64, 3, lossless * 3 / 4);
    const Encoded out = encodeImage({64, 64, slot}, picture);
    ASSERT_TRUE(out.fits) << out.why;
    EXPECT_EQ(out.method, Method::PngFewerColours);
    EXPECT_EQ(out.pngColourType, 3);
    EXPECT_GE(out.colours, 128u);
    ASSERT_EQ(out.bytes.size(), slot.size());
    EXPECT_LE(meanError(libpngRead(out.bytes), picture), 6.0);
    EXPECT_LE(meanError(qtRead(out.bytes, "png"), picture), 6.0);
}

// The smallest lossless PNG of a picture, as the encoder reports it.
std::size_t smallestPng(std::uint32_t side, std::uint8_t colourType, const QImage& picture) {
    const Bytes roomy = pngSlot(side, colourType, side * (side * 4 + 1) + 100);
    const Encoded out = encodeImage({side, side, roomy}, picture);
    EXPECT_TRUE(out.fits) << out.why;
    return out.needed;
}

TEST(EncodePng, EveryGapUpToAChunkIsReachedExactly) {
    // A gap under a chunk's 12 bytes cannot take a padding chunk; the stream grows instead.
    for (const std::uint32_t side : {16u, 24u, 32u, 48u, 64u}) {
        const QImage picture = drawn(static_cast<int>(side));
        const std::size_t smallest = smallestPng(side, 6, picture);
        for (std::size_t gap = 0; gap <= 13; ++gap) {
            const Bytes slot = pngSlot(side, 6, smallest + gap);
            const Encoded out = encodeImage({side, side, slot}, picture);
            ASSERT_TRUE(out.fits) << "gap " << gap << ": " << out.why;
            EXPECT_EQ(out.method, Method::Png) << "gap " << gap;
            ASSERT_EQ(out.bytes.size(), slot.size());
            const QImage want = picture.convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(meanError(libpngRead(out.bytes), want), 0.0) << "gap " << gap;
            EXPECT_EQ(meanError(qtRead(out.bytes, "png"), want), 0.0) << "gap " << gap;
        }
    }
}

TEST(EncodePng, TooLongForLosslessTakesFewerColours) {
    const QImage picture = noisy(64, 7);
    const std::size_t lossless = smallestPng(64, 6, picture);
    const Bytes slot = pngSlot(64, 6, lossless * 3 / 4);
    const Encoded out = encodeImage({64, 64, slot}, picture);
    ASSERT_TRUE(out.fits) << out.why;
    EXPECT_EQ(out.method, Method::PngFewerColours);
    EXPECT_GE(out.colours, 16u);
    ASSERT_EQ(out.bytes.size(), slot.size());
    const QImage decoded = libpngRead(out.bytes);
    EXPECT_LE(meanError(decoded, picture), 16.0);
    EXPECT_LE(meanError(qtRead(out.bytes, "png"), picture), 16.0);
}

TEST(EncodePng, SlotTooSmallSaysWhatItNeeds) {
    const QImage picture = noisy(64, 3);
    const Bytes slot = pngSlot(64, 6, 200);
    const Encoded out = encodeImage({64, 64, slot}, picture);
    EXPECT_FALSE(out.fits);
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_GT(out.needed, slot.size());
    EXPECT_NE(out.why.find(std::to_string(out.needed)), std::string::npos) << out.why;
}

// Headers with every field garbled in turn: each gives an image of exactly the slot's length or
// a reason, and never reads or writes outside the slot.
TEST(EncodeHostile, GarbledHeadersGiveAnImageOrAReason) {
    std::mt19937 garble(11);
    const std::vector<Bytes> originals{dibSlot(16, 4), dibSlot(32, 8, 20), dibSlot(24, 32, 0, 3),
                                       pngSlot(32, 6, 600), pngSlot(16, 2, 400)};
    for (const auto& valid : originals)
        for (int round = 0; round < 200; ++round) {
            Bytes slot = valid;
            const std::size_t at = garble() % 40;
            slot[at] = static_cast<std::uint8_t>(garble());
            if (round % 3 == 0)
                slot.resize(garble() % slot.size());
            const Encoded out = encodeImage({32, 32, slot}, drawn(32));
            if (out.fits)
                EXPECT_EQ(out.bytes.size(), slot.size());
            else
                EXPECT_FALSE(out.why.empty());
        }
}

Bytes withPlanes(Bytes slot, std::uint32_t planes) {
    put16(slot, 12, planes);
    return slot;
}

struct KindPair {
    const char* name;
    Bytes slot;
    Bytes image;
    bool same;
};

class SameKind : public testing::TestWithParam<KindPair> {};

TEST_P(SameKind, MatchesOnlyExactKinds) {
    const auto& pair = GetParam();
    EXPECT_EQ(sameKind({32, 32, pair.slot}, pair.image), pair.same);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SameKind,
    testing::Values(KindPair{"sameBitmap", dibSlot(32, 8), dibSlot(32, 8), true},
                    KindPair{"otherDepth", dibSlot(32, 4), dibSlot(32, 8), false},
                    KindPair{"otherSize", dibSlot(32, 32), dibSlot(16, 32, 0, 3072), false},
                    KindPair{"longerBlock", dibSlot(32, 8), dibSlot(32, 8, 0, 1), false},
                    KindPair{"samePng", pngSlot(32, 6, 900), pngSlot(32, 6, 900), true},
                    KindPair{"pngOtherLength", pngSlot(32, 6, 900), pngSlot(32, 6, 901), false},
                    KindPair{"pngOtherType", pngSlot(32, 6, 900), pngSlot(32, 2, 900), false},
                    KindPair{"pngForBitmap", dibSlot(32, 32), pngSlot(32, 6, dibLength(32, 32)),
                             false},
                    // verify refuses a header of 33 planes; it is no image to copy either.
                    KindPair{"planes33", dibSlot(32, 8), withPlanes(dibSlot(32, 8), 33), false},
                    KindPair{"planes33InBoth", withPlanes(dibSlot(32, 8), 33),
                             withPlanes(dibSlot(32, 8), 33), false}),
    [](const testing::TestParamInfo<KindPair>& param) { return std::string(param.param.name); });

} // namespace
