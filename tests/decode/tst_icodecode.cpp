/*
 * Builds icon files in memory from known pixels, decodes them with decodeIcoFile and checks the
 * result pixel by pixel. Pixels are 32-bit values with alpha in the top byte, then red, green and
 * blue. Most tests end in firstDifference, where an empty string means a match and anything else
 * is the failure message. The rounding test instead holds the decoder against Qt's own ICO reader,
 * and the refusal test expects a null image for malformed bytes.
 */
#include "decode/icodecode.h"
#include "pe/iconreader.h"
#include "pebuilder.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QtTest>

#include <cstdint>
#include <vector>

using orvistan::decode::decodeIcoFile;
using namespace orvistan::test;

namespace {

QImage decode(const Bytes& ico) {
    return decodeIcoFile(ico);
}

// Compares the decoded pixels with what was encoded: colour where opaque, only the alpha of
// transparent pixels (their colour is whatever the screen shows through).
QString firstDifference(const QImage& decoded, std::uint32_t width, std::uint32_t height,
                        const Pixels& expected) {
    // Null and size are ruled out first, so the loops below never read outside the image or index
    // the expected pixels by a wrong width.
    if (decoded.isNull())
        return "null image";
    if (decoded.width() != static_cast<int>(width) || decoded.height() != static_cast<int>(height))
        return QString("size %1x%2").arg(decoded.width()).arg(decoded.height());
    // Both sides must hold colour that is not multiplied by alpha, or the channels could not be
    // compared with the encoded values.
    const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const QRgb got = argb.pixel(static_cast<int>(x), static_cast<int>(y));
            const std::uint32_t want = expected[std::size_t{y} * width + x];
            // Qt keeps partly transparent pixels premultiplied, which may round a channel by one.
            const auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
            // Three rules by the wanted alpha: 0 compares alpha alone, 0xff wants the exact value,
            // and anything between wants the exact alpha with each colour channel within one. For
            // 0x80ff0000, a decoded 0x80fe0000 passes and 0x7fff0000 does not.
            const bool same = (want >> 24) == 0 ? qAlpha(got) == 0
                              : (want >> 24) == 0xff
                                  ? got == want
                                  : qAlpha(got) == qAlpha(want) && near(qRed(got), qRed(want)) &&
                                        near(qGreen(got), qGreen(want)) &&
                                        near(qBlue(got), qBlue(want));
            if (!same)
                return QString("pixel %1,%2: got %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QChar('0'))
                    .arg(want, 8, 16, QChar('0'));
        }
    return {};
}

// Changes pixels 0, 3, 6 and so on, turning 0xff123456 into 0x80123456. Transparent pixels are
// left alone and the rest keep their alpha, so one image mixes all three cases of firstDifference.
Pixels withHalfAlpha(Pixels pixels) {
    for (std::size_t i = 0; i < pixels.size(); i += 3)
        if ((pixels[i] >> 24) != 0)
            pixels[i] = (pixels[i] & 0xffffff) | 0x80000000u;
    return pixels;
}

} // namespace

class TestIcoDecode : public QObject {
    Q_OBJECT

private slots:
    void decodesEveryDepth_data();
    void decodesEveryDepth();
    void colourBitmapWithoutAlphaUsesTheMask();
    void partlyTransparentPixelsRoundAsQtsReaderDid();
    void decodesSixteenBitImages_data();
    void decodesSixteenBitImages();
    void assembledProgramIconDecodes();
    void refusesWhatIsNotAnIcon_data();
    void refusesWhatIsNotAnIcon();
};

void TestIcoDecode::decodesEveryDepth_data() {
    QTest::addColumn<quint32>("side");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("png");
    QTest::addColumn<bool>("halfAlpha");
    for (const quint32 side : {16u, 32u}) {
        for (const int bits : {1, 4, 8, 24, 32}) {
            const QByteArray name =
                QByteArray::number(side) + "px " + QByteArray::number(bits) + " bpp";
            QTest::newRow(name.constData()) << side << bits << false << false;
        }
        QTest::newRow(QByteArray::number(side) + "px 32 bpp partial alpha")
            << side << 32 << false << true;
        // PNG rows still carry 32 bits: pngImage is not given the depth, but the colour count and
        // the seed are worked out from it.
        QTest::newRow(QByteArray::number(side) + "px png") << side << 32 << true << true;
    }
    QTest::newRow("48px 8 bpp") << 48u << 8 << false << false;
    QTest::newRow("256px png") << 256u << 32 << true << false;
    QTest::newRow("256px 32 bpp") << 256u << 32 << false << true;
}

void TestIcoDecode::decodesEveryDepth() {
    QFETCH(quint32, side);
    QFETCH(int, bits);
    QFETCH(bool, png);
    QFETCH(bool, halfAlpha);
    // Gives 1 colour at 1 bit, 15 at 4 bits, 200 at 8 bits and 1000 above, so each palette depth
    // is asked for fewer colours than the 2, 16 or 256 it can index.
    const std::uint32_t colours = bits < 8 ? (1u << bits) - 1 : (bits == 8 ? 200 : 1000);
    Pixels pixels = testPattern(side, side, colours, side + static_cast<std::uint32_t>(bits));
    if (halfAlpha)
        pixels = withHalfAlpha(pixels);
    const IconImage image = png ? pngImage(side, side, pixels)
                                : dibImage(side, side, static_cast<std::uint16_t>(bits), pixels);
    const QString difference = firstDifference(decode(icoFile({image})), side, side, pixels);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Every alpha from 1 to 254 with every channel value: a channel halfway between two levels once
// premultiplied lands where Qt's reader put it, so a repainted icon keeps its old bytes.
void TestIcoDecode::partlyTransparentPixelsRoundAsQtsReaderDid() {
    constexpr std::uint32_t side = 256;
    Pixels pixels(side * side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            // Rows 0 to 253 give alpha 1 to 254, and rows 254 and 255 start again at 1 and 2, so
            // no pixel is fully transparent or opaque. Blue steps by 7 along a row; as 7 is odd,
            // the 256 columns still meet each blue value once.
            const std::uint32_t alpha = y % 254 + 1;
            pixels[y * side + x] = alpha << 24 | x << 16 | (255 - x) << 8 | ((x * 7 + y) & 0xff);
        }
    const Bytes ico = icoFile({dibImage(side, side, 32, pixels)});
    QByteArray data(reinterpret_cast<const char*>(ico.data()), static_cast<qsizetype>(ico.size()));
    // The buffer reads from data without owning it, so data has to outlive both the buffer and the
    // reader.
    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "ico");
    // A failed read gives a null image, which stays null through the conversion and is caught by
    // the next check.
    const QImage qt = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!qt.isNull());
    const QImage ours = decode(ico);
    QCOMPARE(ours.format(), QImage::Format_ARGB32);
    // Equality is exact here; the tolerance of one in firstDifference would hide the very rounding
    // under test.
    for (int y = 0; y < static_cast<int>(side); ++y)
        for (int x = 0; x < static_cast<int>(side); ++x)
            if (ours.pixel(x, y) != qt.pixel(x, y))
                QFAIL(qPrintable(QString("pixel %1,%2: %3, Qt's reader %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(ours.pixel(x, y), 8, 16, QChar('0'))
                                     .arg(qt.pixel(x, y), 8, 16, QChar('0'))));
}

void TestIcoDecode::colourBitmapWithoutAlphaUsesTheMask() {
    // Older 32-bit icons leave every alpha byte 0 and rely on the AND mask, as the desktop does.
    const Pixels pixels = testPattern(32, 32, 500, 9);
    IconImage image = dibImage(32, 32, 32, pixels);
    // The pixels follow a 40-byte bitmap header, four bytes each with alpha last: pixel 0 has it
    // at byte 43, pixel 1 at 47. The mask behind them is untouched, and the expected pixels keep
    // their alpha, so transparency can only come from the mask.
    for (std::size_t i = 0; i < 32u * 32u; ++i)
        image.bytes[40 + 4 * i + 3] = 0;
    const QString difference = firstDifference(decode(icoFile({image})), 32, 32, pixels);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestIcoDecode::decodesSixteenBitImages_data() {
    QTest::addColumn<quint32>("side");
    QTest::newRow("16px 16 bpp") << 16u;
    QTest::newRow("32px 16 bpp") << 32u;
}

void TestIcoDecode::decodesSixteenBitImages() {
    // Channels of 0 or 255 survive 5-bit storage exactly, whatever the scaling back to 8 bits.
    QFETCH(quint32, side);
    Pixels pixels = testPattern(side, side, 1, 3);
    // Keeps the pattern's transparent pixels and recolours the others by index: 1 becomes white, 6
    // becomes pure blue (divisible by 2 and 3, not by 5), 30 becomes black.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if ((pixels[i] >> 24) != 0)
            pixels[i] = 0xff000000u | (i % 2 ? 0xff0000u : 0) | (i % 3 ? 0x00ff00u : 0) |
                        (i % 5 ? 0x0000ffu : 0);
    const QString difference =
        firstDifference(decode(icoFile({dibImage(side, side, 16, pixels)})), side, side, pixels);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The two images differ in size and seed, and only the 32-pixel one is expected back, so this also
// pins that the larger image of the group is the one decoded.
void TestIcoDecode::assembledProgramIconDecodes() {
    const Pixels small = testPattern(16, 16, 15, 1), large = testPattern(32, 32, 15, 2);
    PeBuilder builder(true);
    builder.addIconGroup("MAIN", {dibImage(16, 16, 4, small), dibImage(32, 32, 4, large)});
    const Bytes program = builder.build();
    orvistan::pe::MemorySource source(program);
    const auto ico = orvistan::pe::iconAsIcoFile(source, 0);
    QVERIFY(ico);
    const QString difference = firstDifference(decode(*ico), 32, 32, large);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestIcoDecode::refusesWhatIsNotAnIcon_data() {
    QTest::addColumn<QByteArray>("bytes");
    const Bytes good = icoFile({dibImage(32, 32, 4, testPattern(32, 32, 15))});
    // Copies the bytes, since the rows are used after the local vectors here are gone.
    const auto row = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()),
                          static_cast<qsizetype>(b.size()));
    };
    QTest::newRow("empty") << QByteArray();
    // An ICO file opens with a 6-byte header and a 16-byte entry for each image, so 22 bytes keep
    // an entry whose image data is missing.
    QTest::newRow("directory only") << row(Bytes(good.begin(), good.begin() + 22));
    QTest::newRow("text") << QByteArray("hello, world");
    // The image count sits at byte 4 of the header. The entry and its image stay in place, so the
    // zero count alone has to cause the refusal.
    Bytes noImages = good;
    put16le(noImages, 4, 0);
    QTest::newRow("no images") << row(noImages);
}

void TestIcoDecode::refusesWhatIsNotAnIcon() {
    QFETCH(QByteArray, bytes);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    QVERIFY(decodeIcoFile({data, static_cast<std::size_t>(bytes.size())}).isNull());
}

QTEST_GUILESS_MAIN(TestIcoDecode)
#include "tst_icodecode.moc"
