/*
 * Builds small programs and icon files in a temporary directory and checks the count, size and
 * colour of the icons extracted from them. Each icon has one solid colour, so a single pixel tells
 * which group an extracted icon came from. The tests go through QtPlatform, apart from the last,
 * which calls extractIconAt directly.
 */
#include "pebuilder.h"
#include "platform/iconextract.h"
#include "platform/qtplatform.h"
#include "tempdir.h"

#include <QtTest>

using namespace orvistan;
using namespace orvistan::platform;
using namespace orvistan::test;

namespace {

Pixels solid(std::uint32_t side, std::uint32_t argb) {
    return Pixels(side * side, argb);
}

IconImage image(std::uint32_t side, std::uint32_t argb, std::uint16_t bits = 4) {
    return dibImage(side, side, bits, solid(side, argb));
}

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Opaque red, green and blue. programIcons expects icon i to have colours[i], so the order here
// has to match the order of its groups.
constexpr std::uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};

} // namespace

class TestIconExtract : public QObject {
    Q_OBJECT
private slots:
    void programIcons_data();
    void programIcons();
    void iconFileIsOneIcon();
    void noIcons_data();
    void noIcons();
    void smallIconComesAtLargeSize();
};

void TestIconExtract::programIcons_data() {
    QTest::addColumn<bool>("pe32Plus");
    QTest::newRow("PE32") << false;
    QTest::newRow("PE32+") << true;
}

void TestIconExtract::programIcons() {
    QFETCH(bool, pe32Plus);
    TempDir dir;
    PeBuilder program(pe32Plus);
    // Resource directories list named entries before numbered ones, and numbers in ascending
    // order, so MAINICON, 2 and 3 become icons 0, 1 and 2. The groups hold four images in all, yet
    // the count must be 3: groups are counted, not images.
    program.addIconGroup("MAINICON", {image(32, colours[0])});
    program.addIconGroup(2, {image(16, colours[1]), image(32, colours[1])});
    program.addIconGroup(3, {image(32, colours[2], 8)});
    writeBytes(dir / "three.exe", program.build());
    const QString path = qPath(dir / "three.exe");

    QtPlatform platform;
    QCOMPARE(platform.extractIconCount(path), 3);
    for (int i = 0; i < 3; ++i) {
        const IconHandle icon = platform.extractIcon(path, i);
        QVERIFY2(icon != nullptr, qPrintable(QString::number(i)));
        QCOMPARE(icon->size(), QSize(32, 32));
        QCOMPARE(icon->pixel(16, 16), colours[i]);
    }
    // With three icons the valid indexes are 0 to 2; the first one past the end and a negative one
    // both give null.
    QVERIFY(platform.extractIcon(path, 3) == nullptr);
    QVERIFY(platform.extractIcon(path, -1) == nullptr);
}

void TestIconExtract::iconFileIsOneIcon() {
    TempDir dir;
    writeBytes(dir / "one.ico", icoFile({image(32, colours[2])}));
    QtPlatform platform;
    QCOMPARE(platform.extractIconCount(qPath(dir / "one.ico")), 1);
    const IconHandle icon = platform.extractIcon(qPath(dir / "one.ico"), 0);
    QVERIFY(icon != nullptr);
    QCOMPARE(icon->pixel(3, 3), colours[2]);
}

void TestIconExtract::noIcons_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<bool>("exists");
    QTest::newRow("program without icon groups") << PeBuilder().build() << true;
    QTest::newRow("text file") << Bytes{'h', 'e', 'l', 'l', 'o'} << true;
    QTest::newRow("empty file") << Bytes{} << true;
    QTest::newRow("no file there") << Bytes{} << false;
}

void TestIconExtract::noIcons() {
    QFETCH(Bytes, bytes);
    QFETCH(bool, exists);
    TempDir dir;
    // For "no file there" nothing is written, so the path names a missing file in a directory that
    // exists.
    if (exists)
        writeBytes(dir / "plain.exe", bytes);
    QtPlatform platform;
    QCOMPARE(platform.extractIconCount(qPath(dir / "plain.exe")), 0);
    QVERIFY(platform.extractIcon(qPath(dir / "plain.exe"), 0) == nullptr);
}

// ExtractIconA hands out the desktop's large size, so the browser's 32x32 box shows the whole
// icon whatever the program holds.
void TestIconExtract::smallIconComesAtLargeSize() {
    TempDir dir;
    PeBuilder program;
    program.addIconGroup(1, {image(16, colours[1])});
    program.addIconGroup(2, {image(48, colours[0], 8)});
    writeBytes(dir / "sizes.exe", program.build());
    for (int i = 0; i < 2; ++i) {
        const IconHandle icon = extractIconAt(qPath(dir / "sizes.exe"), i);
        QVERIFY(icon != nullptr);
        QCOMPARE(icon->size(), QSize(extractedIconSize, extractedIconSize));
        // Group 1 was given colours[1] and group 2 colours[0], hence the crossed index. Pixel (20,
        // 20) lies outside a 16x16 icon left in the top left corner, so green there shows that the
        // small icon was enlarged.
        QCOMPARE(icon->pixel(20, 20), colours[i == 0 ? 1 : 0]);
    }
}

QTEST_MAIN(TestIconExtract)
#include "tst_iconextract.moc"
