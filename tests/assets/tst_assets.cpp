/*
 * Checks the pictures compiled into the program's Qt resources, both as raw bytes and as decoded
 * by Qt. The _data slots fill a table and Qt Test runs the slot of the same name for each row.
 * Icons go through readResource and icoEntries, which parse the directory by hand with bounds
 * checks, so that its statements can be compared with the image headers and with what QImageReader
 * decodes. The starting icons are further held to an exact byte layout, and the bitmaps to a
 * silver background.
 */
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QSize>
#include <QtTest>

#include <cstdint>
#include <optional>

namespace {

// One 16-byte directory entry, reduced to the fields the tests compare. icoEntries has already
// turned a size byte of 0 into 256 and checked that offset and bytes stay inside the file.
struct IcoEntry {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::uint32_t bytes = 0;
    std::uint32_t offset = 0;
};

// Reads width bytes, at most 4, lowest byte first, and gives nullopt if they don't all lie inside
// the data. Comparing at with size minus width avoids a sum that could overflow, and the test
// before it keeps that difference from going negative.
std::optional<std::uint32_t> readLe(const QByteArray& data, qsizetype at, int width) {
    if (at < 0 || width > data.size() || at > data.size() - width)
        return std::nullopt;
    std::uint32_t value = 0;
    // Starts at the highest byte: for the bytes 0x2C 0x01 the value is first 1, then 1 * 256 + 44
    // = 300. The cast matters because char may be signed, and a byte from 0x80 up would otherwise
    // fill the upper bits with ones.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(data.at(at + i));
    return value;
}

// A missing file and an empty one both give an empty array; the callers' next checks fail on it.
QByteArray readResource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The directory as the file states it; an entry that points outside the file fails the read.
std::optional<QList<IcoEntry>> icoEntries(const QByteArray& data) {
    const auto reserved = readLe(data, 0, 2);
    const auto type = readLe(data, 2, 2);
    const auto count = readLe(data, 4, 2);
    // Type 1 is an icon; a cursor has type 2 and is refused. A count of zero passes and gives an
    // empty list, not nullopt.
    if (!reserved || !type || !count || *reserved != 0 || *type != 1)
        return std::nullopt;
    QList<IcoEntry> entries;
    for (std::uint32_t i = 0; i < *count; ++i) {
        // Entries follow the 6-byte header at 16 bytes each, so entry 2 starts at 38.
        const qsizetype at = 6 + 16 * static_cast<qsizetype>(i);
        const auto w = readLe(data, at, 1);
        const auto h = readLe(data, at + 1, 1);
        const auto bits = readLe(data, at + 6, 2);
        const auto bytes = readLe(data, at + 8, 4);
        const auto offset = readLe(data, at + 12, 4);
        // The length is compared with the space left after the offset, since offset plus length
        // could wrap in 32 bits. The offset test must come first to keep the subtraction valid.
        // With 1000 bytes of data and offset 900, a length of 101 is refused.
        if (!w || !h || !bits || !bytes || !offset ||
            *offset > static_cast<std::uint32_t>(data.size()) ||
            *bytes > static_cast<std::uint32_t>(data.size()) - *offset)
            return std::nullopt;
        entries.append({*w == 0 ? 256 : static_cast<int>(*w), *h == 0 ? 256 : static_cast<int>(*h),
                        static_cast<int>(*bits), *bytes, *offset});
    }
    return entries;
}

QByteArray fromHex(const char* hex) {
    return QByteArray::fromHex(hex);
}

const QByteArray kSignature32 = fromHex("2800000020000000400000000100040000000000");
const QByteArray kSignature16 = fromHex("2800000010000000200000000100040000000000");

struct Expected {
    QSize size;
    int bitCount;
};

} // namespace

// Declared by hand because consumer.cpp has no header; the signature here must match the
// definition there.
bool consumerSeesAssets();

// Has to stand outside any namespace, and ahead of the addColumn and QFETCH calls that carry this
// type through QVariant.
Q_DECLARE_METATYPE(QList<Expected>)

class TstAssets : public QObject {
    Q_OBJECT

private slots:
    void linkedThroughALibrary();
    void icons_data();
    void icons();
    void startingIconIsOneSlotBlock_data();
    void startingIconIsOneSlotBlock();
    void bitmaps_data();
    void bitmaps();
    void arrowsPointOppositeWays();
    void pictures_data();
    void pictures();
};

void TstAssets::linkedThroughALibrary() {
    // Asks through the function in consumer.cpp instead of calling available() here, so the answer
    // comes from code that merely links the pictures.
    QVERIFY(consumerSeesAssets());
}

void TstAssets::icons_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<Expected>>("images");

    const QList<Expected> toolbar{{QSize(16, 16), 4}};
    // The order of the images counts: icons() compares them with the directory position by
    // position.
    QTest::newRow("window icon: 32 and 16 px, full colour and 16 colours")
        << ":/orvistan/app.ico"
        << QList<Expected>{
               {QSize(32, 32), 32}, {QSize(16, 16), 32}, {QSize(32, 32), 4}, {QSize(16, 16), 4}};
    // Number 4 is left out because that picture is a .bmp, tested in bitmaps_data.
    for (const char* n : {"1", "2", "3", "5", "6", "7", "8", "9"})
        QTest::newRow(qPrintable(QStringLiteral("toolbar %1").arg(QLatin1String(n))))
            << QStringLiteral(":/orvistan/toolbar/%1.ico").arg(QLatin1String(n)) << toolbar;
    QTest::newRow("start original")
        << ":/orvistan/start-original.ico" << QList<Expected>{{QSize(32, 32), 4}};
    QTest::newRow("start 32x32 slot")
        << ":/orvistan/start-icon32.ico" << QList<Expected>{{QSize(32, 32), 4}};
    QTest::newRow("start 16x16 slot")
        << ":/orvistan/start-icon16.ico" << QList<Expected>{{QSize(16, 16), 4}};
}

void TstAssets::icons() {
    QFETCH(QString, path);
    QFETCH(QList<Expected>, images);

    const QByteArray data = readResource(path);
    QVERIFY2(!data.isEmpty(), qPrintable(path));
    const auto entries = icoEntries(data);
    QVERIFY(entries.has_value());
    // Guards the loop below, which indexes both lists with the same i.
    QCOMPARE(entries->size(), images.size());

    QImageReader reader(path);
    QCOMPARE(reader.imageCount(), images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const IcoEntry& entry = entries->at(i);
        QCOMPARE(QSize(entry.width, entry.height), images[i].size);
        QCOMPARE(entry.bitCount, images[i].bitCount);
        // The image block's own header must agree with the directory: twice the height for
        // the colour bitmap plus its mask.
        QCOMPARE(readLe(data, entry.offset + 4, 4), std::optional<std::uint32_t>(entry.width));
        // A 16-pixel image must state a height of 32 here.
        QCOMPARE(readLe(data, entry.offset + 8, 4), std::optional<std::uint32_t>(2 * entry.height));
        QCOMPARE(readLe(data, entry.offset + 14, 2), std::optional<std::uint32_t>(entry.bitCount));

        // Selects the image for read(); without it, the picture compared might not belong to entry
        // i.
        QVERIFY(reader.jumpToImage(static_cast<int>(i)));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), images[i].size);
        // A picture on the toolbar or in a slot needs a working mask: some pixels see-through,
        // a good part drawn (an empty slot is mostly an outline).
        int clear = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                clear += qAlpha(image.pixel(x, y)) == 0 ? 1 : 0;
        QVERIFY2(clear > 0, "no transparent pixel");
        // For 16x16 the limit is 224 clear pixels, so at least 33 must be drawn; for 32x32 it is
        // 896, so at least 129.
        QVERIFY2(clear < image.width() * image.height() * 7 / 8, "almost nothing drawn");
    }
}

void TstAssets::startingIconIsOneSlotBlock_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("length");

    // The lengths follow from the layout. At 32x32 with 4 bits: 40 header, 64 colour table, 512
    // pixels and 128 mask make 744. At 16x16: 40 + 64 + 128 + 64 = 296, as mask rows of 2 bytes
    // are padded to 4.
    QTest::newRow("original program, 32x32")
        << ":/orvistan/start-original.ico" << kSignature32 << 744;
    QTest::newRow("32x32 slot") << ":/orvistan/start-icon32.ico" << kSignature32 << 744;
    QTest::newRow("16x16 slot") << ":/orvistan/start-icon16.ico" << kSignature16 << 296;
}

// The slot test of the transplant looks for exactly this block, so the starting icons must be
// one block of the slot's kind: the 20-byte signature, then header, 16-entry table, colour
// bitmap and mask filling the stated length.
void TstAssets::startingIconIsOneSlotBlock() {
    QFETCH(QString, path);
    QFETCH(QByteArray, signature);
    QFETCH(int, length);

    const QByteArray data = readResource(path);
    const auto entries = icoEntries(data);
    QVERIFY(entries.has_value());
    QCOMPARE(entries->size(), 1);
    const IcoEntry& entry = entries->first();
    QCOMPARE(entry.bytes, static_cast<std::uint32_t>(length));
    QCOMPARE(data.mid(entry.offset, signature.size()), signature);
    // The block runs to the end of the file. With the single entry's block right after the
    // directory, at 6 + 16 = 22, a 744-byte block makes a file of 766 bytes.
    QCOMPARE(static_cast<qsizetype>(entry.offset) + length, data.size());
    // A search for the signature must have one possible hit, and a search for the other size none,
    // or the wrong place could be taken for the slot.
    QCOMPARE(data.count(signature), 1);
    const QByteArray other = signature == kSignature32 ? kSignature16 : kSignature32;
    QCOMPARE(data.count(other), 0);
}

void TstAssets::bitmaps_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("bitCount");

    QTest::newRow("Write File, 256 colours") << ":/orvistan/toolbar/4.bmp" << QSize(16, 16) << 8;
    QTest::newRow("left arrow") << ":/orvistan/arrow-left.bmp" << QSize(9, 9) << 4;
    QTest::newRow("right arrow") << ":/orvistan/arrow-right.bmp" << QSize(9, 9) << 4;
}

// These sit on the image list's mask colour, silver; the picture itself must not use it.
void TstAssets::bitmaps() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(int, bitCount);

    const QByteArray data = readResource(path);
    QCOMPARE(data.left(2), QByteArray("BM"));
    // The bit count is at byte 14 of the info header, which follows the 14-byte file header, hence
    // 28.
    QCOMPARE(readLe(data, 28, 2), std::optional<std::uint32_t>(bitCount));

    QImageReader reader(path);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    if (bitCount == 8) {
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        // The number of colours used, at 14 + 32. The format also lets 0 stand for a full palette,
        // but this test wants 256 written out.
        QCOMPARE(readLe(data, 46, 4), std::optional<std::uint32_t>(256));
    }
    const QRgb silver = qRgb(192, 192, 192);
    // The corner pixel stands for the background. The count below then makes sure that the picture
    // isn't all background.
    QCOMPARE(image.pixel(0, 0), silver);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixel(x, y) == silver ? 0 : 1;
    QVERIFY(drawn >= 10);
}

void TstAssets::arrowsPointOppositeWays() {
    // Converting to RGB32 makes the comparison go by colour; the indexes of two palettes could
    // differ for the same picture.
    const QImage left = QImage(":/orvistan/arrow-left.bmp").convertToFormat(QImage::Format_RGB32);
    const QImage right = QImage(":/orvistan/arrow-right.bmp").convertToFormat(QImage::Format_RGB32);
    QVERIFY(!left.isNull() && !right.isNull());
    QCOMPARE(left.mirrored(true, false), right);

    // A left arrow is thin at its left end: its leftmost drawn column holds fewer pixels than
    // its rightmost one.
    const QRgb silver = qRgb(192, 192, 192);
    // Holds pixel counts of drawn columns, left to right. Blank columns are skipped so that first
    // and last are the edges of the shape: counts of 1, 3, 5 would pass as 1 < 5.
    QList<int> columns;
    for (int x = 0; x < left.width(); ++x) {
        int n = 0;
        for (int y = 0; y < left.height(); ++y)
            n += left.pixel(x, y) == silver ? 0 : 1;
        if (n > 0)
            columns.append(n);
    }
    // With fewer than two columns there is no direction to judge, and first() must not be called
    // on an empty list.
    QVERIFY(columns.size() >= 2);
    QVERIFY(columns.first() < columns.last());
}

void TstAssets::pictures_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("app 16") << ":/orvistan/app-16.png" << QSize(16, 16);
    QTest::newRow("app 32") << ":/orvistan/app-32.png" << QSize(32, 32);
    QTest::newRow("app 48") << ":/orvistan/app-48.png" << QSize(48, 48);
    QTest::newRow("app 256") << ":/orvistan/app-256.png" << QSize(256, 256);
    QTest::newRow("banner 0") << ":/orvistan/banner0.png" << QSize(470, 70);
    QTest::newRow("banner 1") << ":/orvistan/banner1.png" << QSize(384, 112);
}

void TstAssets::pictures() {
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QImageReader reader(path);
    // Asked before read(), this is the size the file's header states; the later check covers the
    // decoded image.
    QCOMPARE(reader.size(), size);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
}

// Runs without a GUI application, which QImage doesn't need. The class is defined in this source,
// so its moc output is included right below.
QTEST_GUILESS_MAIN(TstAssets)
#include "tst_assets.moc"
