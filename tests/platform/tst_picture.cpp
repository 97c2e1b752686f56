/*
 * Covers loading a picture from a file and showing it in a PictureBox. The loading tests write
 * bytes made in memory to a temporary directory and check whether loadPictureFile returns a
 * picture, and with what type, size and colours. The box tests keep two states apart: picture(),
 * which is what was set, and image(), which is what has been drawn. setPicture changes both,
 * drawIcon changes the image alone, and setPictureFromImage makes the image the picture.
 */
#include "pebuilder.h"
#include "platform/picturebox.h"
#include "platform/picturefile.h"
#include "tempdir.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

using namespace orvistan;
using namespace orvistan::platform;
using test::icoFile;

using Bytes = test::Bytes;

namespace {

// The rows give colours as 0xRRGGBB with no alpha; the OR makes them opaque, so 0x0000FF becomes
// 0xFF0000FF.
test::IconImage image4bpp(std::uint32_t side, QRgb colour) {
    return test::dibImage(side, side, 4, test::Pixels(side * side, colour | 0xFF000000u));
}

Bytes oneIconFile(std::uint32_t side, QRgb colour) {
    return icoFile({image4bpp(side, colour)});
}

Bytes imageFileBytes(const char* format) {
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(data.begin(), data.end());
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes pngBytes(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// A picture of width x height in one colour that compresses to a few kilobytes, whatever its
// size once decoded.
Bytes onePngColour(int width, int height, QRgb colour) {
    // One bit per pixel keeps even the largest test picture cheap to build: 5000 x 5000 takes
    // about 3 MB here, against 100 MB at 32 bits per pixel.
    QImage image(width, height, QImage::Format_Mono);
    // Both entries hold the same colour, so the picture has one colour whichever index a pixel
    // carries.
    image.setColorTable({colour | 0xFF000000u, colour | 0xFF000000u});
    image.fill(0);
    return pngBytes(image);
}

// Compares red, green and blue, and skips fully transparent pixels: these can carry colour values
// although nothing of them is seen.
bool anyPixel(const QImage& image, QColor colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb() && image.pixelColor(x, y).alpha() > 0)
                return true;
    return false;
}

QImage solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

Picture iconPicture(int size, QColor colour) {
    return Picture{PictureType::Icon, solid(size, size, colour)};
}

} // namespace

class TestPicture : public QObject {
    Q_OBJECT
private slots:
    void emptyPathGivesEmptyPicture();
    void loadsIcons_data();
    void loadsIcons();
    void refusesWhatIsNoIcon_data();
    void refusesWhatIsNoIcon();
    void loadsOtherPicturesAsBitmaps_data();
    void loadsOtherPicturesAsBitmaps();
    void loadsPicturesWithinTheirLimits_data();
    void loadsPicturesWithinTheirLimits();

    void pictureIsPaintedAtTopLeft();
    void drawIconKeepsNaturalSize_data();
    void drawIconKeepsNaturalSize();
    void imageBecomesPictureAndSurvivesRepaint();
    void emptyPictureClearsTheImage();
    void autoSizeFollowsThePicture();
    void fixedBoxKeepsItsSize();
};

void TestPicture::emptyPathGivesEmptyPicture() {
    // An empty path is not a failure: the result holds a picture of type None with a null image. A
    // missing file, by contrast, gives no value at all.
    const auto picture = loadPictureFile(QString());
    QVERIFY(picture.has_value());
    QCOMPARE(picture->type, PictureType::None);
    QVERIFY(picture->image.isNull());
}

void TestPicture::loadsIcons_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("topLeft");
    QTest::newRow("32x32 16 colours")
        << oneIconFile(32, 0xFF0000) << QSize(32, 32) << QColor(Qt::red);
    QTest::newRow("16x16 16 colours")
        << oneIconFile(16, 0x0000FF) << QSize(16, 16) << QColor(Qt::blue);
    // The green 16x16 image comes before the larger red one, so both size and colour would give
    // away a loader that picks the largest image.
    QTest::newRow("two images: the first is the picture")
        << icoFile({image4bpp(16, 0x00FF00), image4bpp(32, 0xFF0000)}) << QSize(16, 16)
        << QColor(Qt::green);
}

void TestPicture::loadsIcons() {
    QFETCH(Bytes, bytes);
    QFETCH(QSize, size);
    QFETCH(QColor, topLeft);
    test::TempDir dir;
    test::writeBytes(dir / "new.ico", bytes);
    const auto picture = loadPictureFile(QString::fromStdString((dir / "new.ico").string()));
    QVERIFY(picture.has_value());
    QCOMPARE(picture->type, PictureType::Icon);
    QCOMPARE(picture->image.size(), size);
    QCOMPARE(picture->image.pixelColor(0, 0).rgb(), topLeft.rgb());
}

void TestPicture::refusesWhatIsNoIcon_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<bool>("exists");
    const Bytes icon = oneIconFile(32, 0xFF0000);
    // After the 22 bytes of directory only 178 bytes of image are left, while the pixels alone
    // need 32 * 32 / 2 = 512.
    QTest::newRow("icon cut inside its image") << Bytes(icon.begin(), icon.begin() + 200) << true;
    // An icon file starts with a 6-byte header and one 16-byte entry per image, so 22 bytes end
    // just where the image would begin.
    QTest::newRow("directory only") << Bytes(icon.begin(), icon.begin() + 22) << true;
    QTest::newRow("empty file") << Bytes{} << true;
    QTest::newRow("no file there") << Bytes{} << false;
}

void TestPicture::refusesWhatIsNoIcon() {
    QFETCH(Bytes, bytes);
    QFETCH(bool, exists);
    test::TempDir dir;
    if (exists)
        test::writeBytes(dir / "bad.ico", bytes);
    QVERIFY(!loadPictureFile(QString::fromStdString((dir / "bad.ico").string())).has_value());
}

// Judged by the bytes, not the name: a bitmap or PNG named .ico loads, as a bitmap, and then fails
// the slot's test like any picture that is no icon.
void TestPicture::loadsOtherPicturesAsBitmaps_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("bitmap named .ico") << QByteArray("BMP");
    QTest::newRow("PNG named .ico") << QByteArray("PNG");
}

void TestPicture::loadsOtherPicturesAsBitmaps() {
    QFETCH(QByteArray, format);
    test::TempDir dir;
    test::writeBytes(dir / "bad.ico", imageFileBytes(format.constData()));
    const auto picture = loadPictureFile(QString::fromStdString((dir / "bad.ico").string()));
    QVERIFY(picture.has_value());
    QCOMPARE(picture->type, PictureType::Bitmap);
    QVERIFY(!picture->image.isNull());
}

// Pictures other than icon files are read as a repaint reads them: a drawing names nothing outside
// itself that gets opened, and a picture too large once decoded is refused, not decoded.
void TestPicture::loadsPicturesWithinTheirLimits_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("shown");
    QTest::addColumn<QColor>("absent");
    // The closing tag is left to the rows, so that the second can put an image element inside the
    // drawing. The drawing states 16 x 16, yet both rows expect it at 32 x 32.
    const std::string blueSquare = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                                   "<rect width='16' height='16' fill='#0000ff'/>";
    QTest::newRow("drawing") << "a.svg" << text(blueSquare + "</svg>") << true << QSize(32, 32)
                             << QColor(Qt::blue) << QColor(Qt::red);
    // The path of the red picture is known only once the temporary directory exists, so @RED@
    // holds its place until the test body fills it in. The reference is written both as href and
    // as xlink:href, so that neither form gets the file opened. If one did, red would show inside
    // the blue square.
    QTest::newRow("drawing naming a picture on disk")
        << "b.svg"
        << text(blueSquare +
                "<image x='4' y='4' width='8' height='8' href='@RED@' xlink:href='@RED@' "
                "xmlns:xlink='http://www.w3.org/1999/xlink'/></svg>")
        << true << QSize(32, 32) << QColor(Qt::blue) << QColor(Qt::red);
    QTest::newRow("PNG") << "c.png" << onePngColour(20, 10, 0x00FF00) << true << QSize(20, 10)
                         << QColor(Qt::green) << QColor(Qt::red);
    // Size and colours stay empty, as the test returns before it reads them when no picture is
    // expected.
    QTest::newRow("PNG of 5000 x 5000") << "d.png" << onePngColour(5000, 5000, 0x00FF00) << false
                                        << QSize() << QColor() << QColor();
}

void TestPicture::loadsPicturesWithinTheirLimits() {
    QFETCH(QString, name);
    QFETCH(Bytes, bytes);
    QFETCH(bool, loads);
    QFETCH(QSize, size);
    QFETCH(QColor, shown);
    QFETCH(QColor, absent);
    test::TempDir dir;
    const auto red = dir / "red.png";
    // The red picture has to be a real, readable file. Were it missing, the drawing would show no
    // red in any case and the check for the absent colour would prove nothing.
    test::writeBytes(red, onePngColour(64, 64, 0xFF0000));
    const std::string marker = "@RED@";
    std::string content(bytes.begin(), bytes.end());
    // Replaces each marker, two in the drawing that names a picture. The search starts from the
    // front again after each replacement, so it ends only if the path put in does not itself
    // contain the marker.
    for (auto at = content.find(marker); at != std::string::npos; at = content.find(marker))
        content.replace(at, marker.size(), red.string());
    test::writeBytes(dir / name.toStdString(), text(content));
    const auto picture =
        loadPictureFile(QString::fromStdString((dir / name.toStdString()).string()));
    QCOMPARE(picture.has_value(), loads);
    // A refused picture leaves the optional empty, and the checks below dereference it.
    if (!loads)
        return;
    QCOMPARE(picture->type, PictureType::Bitmap);
    QCOMPARE(picture->image.size(), size);
    QVERIFY(anyPixel(picture->image, shown));
    QVERIFY(!anyPixel(picture->image, absent));
}

void TestPicture::pictureIsPaintedAtTopLeft() {
    PictureBox box;
    box.resize(32, 32);
    box.setPicture(iconPicture(16, Qt::blue));
    const QImage& image = box.image();
    QCOMPARE(image.size(), QSize(32, 32));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::blue));
    QCOMPARE(image.pixelColor(15, 15), QColor(Qt::blue));
    // The icon covers pixels 0 to 15, so (16, 16) is the first one outside it on the diagonal and
    // must show the background.
    QCOMPARE(image.pixelColor(16, 16), box.palette().color(box.backgroundRole()));
}

void TestPicture::drawIconKeepsNaturalSize_data() {
    QTest::addColumn<int>("iconSize");
    QTest::newRow("smaller than the box") << 16;
    QTest::newRow("the box's size") << 32;
    QTest::newRow("larger than the box: cut, not scaled") << 48;
}

void TestPicture::drawIconKeepsNaturalSize() {
    QFETCH(int, iconSize);
    PictureBox box;
    box.resize(32, 32);
    QImage icon = solid(iconSize, iconSize, Qt::green);
    // The red corner marks where the icon ends. At 48 it lies at (47, 47), outside the box, so
    // (31, 31) must be green; an icon scaled down to fit would bring the red corner there.
    icon.setPixelColor(iconSize - 1, iconSize - 1, Qt::red);
    box.drawIcon(0, 0, icon);
    const QImage& image = box.image();
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::green));
    if (iconSize <= 32) {
        QCOMPARE(image.pixelColor(iconSize - 1, iconSize - 1), QColor(Qt::red));
    } else {
        QCOMPARE(image.pixelColor(31, 31), QColor(Qt::green));
    }
    if (iconSize < 32)
        QCOMPARE(image.pixelColor(iconSize, iconSize), box.palette().color(box.backgroundRole()));
    // Drawing leaves the picture itself alone until the image is made the picture.
    QCOMPARE(box.picture().type, PictureType::None);
}

void TestPicture::imageBecomesPictureAndSurvivesRepaint() {
    PictureBox box;
    box.resize(32, 32);
    box.drawIcon(0, 0, solid(32, 32, Qt::magenta));
    box.setPictureFromImage();
    QCOMPARE(box.picture().type, PictureType::Bitmap);
    QCOMPARE(box.picture().image.pixelColor(10, 10), QColor(Qt::magenta));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Grabbing renders the widget itself, so this checks what the box paints on screen and not
    // just what image() holds.
    const QImage shown = box.grab().toImage();
    QCOMPARE(shown.pixelColor(5, 5), QColor(Qt::magenta));
    QCOMPARE(shown.pixelColor(31, 31), QColor(Qt::magenta));
}

void TestPicture::emptyPictureClearsTheImage() {
    PictureBox box;
    box.resize(32, 32);
    box.drawIcon(0, 0, solid(32, 32, Qt::magenta));
    // The icon was only drawn and never set as the picture, yet setting an empty picture wipes it:
    // the image goes back to the background colour.
    box.setPicture(Picture{});
    QCOMPARE(box.image().pixelColor(3, 3), box.palette().color(box.backgroundRole()));
    QCOMPARE(box.picture().type, PictureType::None);
}

void TestPicture::autoSizeFollowsThePicture() {
    PictureBox box;
    box.resize(32, 32);
    box.setAutoSize(true);
    box.setPicture(iconPicture(48, Qt::yellow));
    QCOMPARE(box.size(), QSize(48, 48));
    // This pixel exists only if the image has grown from 32 to 48 together with the box.
    QCOMPARE(box.image().pixelColor(47, 47), QColor(Qt::yellow));
    // The empty picture has no size to take.
    box.setPicture(Picture{});
    QCOMPARE(box.size(), QSize(48, 48));
}

void TestPicture::fixedBoxKeepsItsSize() {
    PictureBox box;
    box.resize(16, 16);
    box.setPicture(iconPicture(32, Qt::cyan));
    QCOMPARE(box.size(), QSize(16, 16));
    QCOMPARE(box.image().size(), QSize(16, 16));
    // Only the drawn image is cut to the box; the picture keeps its full 32x32 pixels.
    QCOMPARE(box.picture().image.size(), QSize(32, 32));
}

QTEST_MAIN(TestPicture)
#include "tst_picture.moc"
