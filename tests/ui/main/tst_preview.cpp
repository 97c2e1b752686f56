#include "decode/icodecode.h"
#include "tempdir.h"
#include "ui/main/desktopimages.h"
#include "ui/main/frmpreview.h"
#include "windowtest.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>

using namespace orvistan;
using namespace orvistan::platform;
using namespace orvistan::ui;
using namespace orvistan::test;

// "Preview": what the desktop draws of a real program linked by mingw-w64 (its group holds 16,
// 32 and 48 pixels at 4, 8 and 32 bits and a 256-pixel PNG), before and after each command.
class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void showsTheImageTheDesktopDrawsAtEachSize_data();
    void showsTheImageTheDesktopDrawsAtEachSize();
    void writeFileResultLooksTheSameAndSaysSo();
    void repaintedResultDiffersAtEverySize();
    void programsWithoutAnIconSayWhy_data();
    void programsWithoutAnIconSayWhy();
    void imageChosenAtEachSize_data();
    void imageChosenAtEachSize();
    void everyPictureFitsTheScreenWhole();
};

namespace {

// Background colours the swatches are compared with, and the width of the background strip round
// each picture: a 48 px swatch is 48 + 2 * 4 = 56 pixels wide.
const QColor light(0xF3, 0xF3, 0xF3), dark(0x20, 0x20, 0x20);
constexpr int margin = 4;

struct Files {
    std::filesystem::path original, icon32, icon16, result;
};

// The result is only named here, not written, so a preview opened before any job has no result to
// draw. Both icon files are plain opaque blue, so a repainted image can be told by its colour
// alone.
Files makeFiles(const TempDir& dir) {
    Files files{dir / "app.exe", dir / "blue32.ico", dir / "blue16.ico", dir / "app-new.exe"};
    std::filesystem::copy_file(ORVISTAN_MINGW_APP, files.original);
    writeBytes(files.icon32, icoFile({image32(0xFF0000FF)}));
    writeBytes(files.icon16, icoFile({image16(0xFF0000FF)}));
    return files;
}

// The answers are used up in the order the dialogs open, so this list and the list of buttons
// below it must keep the same order.
void choose(FakePlatform& platform, frmMain& window, const Files& files) {
    platform.dialogAnswers = {qPath(files.original), qPath(files.icon32), qPath(files.icon16),
                              qPath(files.result)};
    for (const char* key : {"Original File", "32x32 Icon File", "16x16 Icon File", "Result File"})
        clickTool(window, key);
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    // findText gives -1 for a text that is not in the list, which would leave no operation
    // selected.
    combo->setCurrentIndex(combo->findText("C++"));
}

// Ends the whole run when no window appears, so callers can use the returned pointer without a
// check.
frmPreview* openPreview(const frmMain& window) {
    clickTool(window, "Preview");
    frmPreview* preview = window.previewWindow();
    if (!preview || !preview->isVisible())
        qFatal("Preview opened no window");
    return preview;
}

// Finds the widget by its object name, such as "original 48 dark", and draws it into an image. A
// renamed widget in the preview window therefore stops these tests at once.
QImage swatch(const frmPreview* preview, const QString& side, int size, bool onDark) {
    const QString name =
        QStringLiteral("%1 %2 %3").arg(side).arg(size).arg(onDark ? "dark" : "light");
    auto* widget = preview->findChild<QWidget*>(name);
    if (!widget)
        qFatal("no swatch %s", qPrintable(name));
    return widget->grab().toImage();
}

// A missing label gives a text that no test expects, so the comparison fails with something
// readable instead of using a null pointer.
QString caption(const frmPreview* preview, const QString& side, int size) {
    auto* label = preview->findChild<QLabel*>(QStringLiteral("%1 %2 caption").arg(side).arg(size));
    return label ? label->text() : QString("(none)");
}

} // namespace

void TestPreview::showsTheImageTheDesktopDrawsAtEachSize_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("side"); // of the image drawn, 0 when it is scaled
    QTest::addColumn<QString>("caption");
    QTest::newRow("16 px: the 32-bit 16x16") << 16 << 16 << "16 px\n16x16, 32-bit";
    QTest::newRow("24 px: the largest below, the 32-bit 16x16, scaled")
        << 24 << 0 << "24 px\n16x16, 32-bit";
    QTest::newRow("32 px: the 32-bit 32x32, not the 16-colour one")
        << 32 << 32 << "32 px\n32x32, 32-bit";
    QTest::newRow("48 px: the 32-bit 48x48") << 48 << 48 << "48 px\n48x48, 32-bit";
    QTest::newRow("256 px: the PNG") << 256 << 256 << "256 px\n256x256, PNG, 32-bit";
}

// Each size shows the image Windows takes for it, drawn at that size over both backgrounds: the
// transparent corner shows the background, the rest the image's own pixels.
void TestPreview::showsTheImageTheDesktopDrawsAtEachSize() {
    QFETCH(int, size);
    QFETCH(int, side);
    QFETCH(QString, caption);
    TempDir dir;
    const Files files = makeFiles(dir);
    FakePlatform platform;
    frmMain window(platform);
    choose(platform, window, files);
    const frmPreview* preview = openPreview(window);

    QCOMPARE(::caption(preview, "original", size), caption);
    QVERIFY(!preview->findChild<QWidget*>("result 32 light"));
    QCOMPARE(preview->note(), "The result " + qPath(files.result) + " is not written yet.");
    const QImage onLight = swatch(preview, "original", size, false);
    const QImage onDark = swatch(preview, "original", size, true);
    QCOMPARE(onLight.size(), QSize(size + 2 * margin, size + 2 * margin));
    QCOMPARE(QColor(onLight.pixel(1, 1)), light);
    QCOMPARE(QColor(onDark.pixel(1, 1)), dark);
    if (side == 0) {
        QVERIFY(onLight.pixel(margin + size / 2, margin + size / 2) != light.rgb());
        return;
    }
    QCOMPARE(QColor(onLight.pixel(margin, margin)), light);
    QCOMPARE(QColor(onDark.pixel(margin, margin)), dark);
    // Drawn 1:1, every pixel is the program's own: opaque ones as they are, transparent ones
    // the background.
    const DesktopImages icon = desktopImages(files.original);
    const auto index = static_cast<std::size_t>(
        std::find(previewSizes.begin(), previewSizes.end(), static_cast<std::uint32_t>(size)) -
        previewSizes.begin());
    const QImage own =
        decode::decodeIcoFile(icon.images.at(index).ico).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(own.size(), QSize(side, side));
    int opaque = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const QRgb pixel = own.pixel(x, y);
            const QPoint at(margin + x, margin + y);
            if (qAlpha(pixel) == 255) {
                ++opaque;
                QCOMPARE(QColor(onLight.pixel(at)), QColor(pixel));
                QCOMPARE(QColor(onDark.pixel(at)), QColor(pixel));
            } else if (qAlpha(pixel) == 0) {
                QCOMPARE(QColor(onLight.pixel(at)), light);
                QCOMPARE(QColor(onDark.pixel(at)), dark);
            }
        }
    QVERIFY(opaque > side * side / 2);
}

// Write File puts new 16-colour images into the program, but the desktop draws its 32-bit and
// PNG ones: every size is the same as the original's, and the preview says so and points to
// Repaint All Sizes.
void TestPreview::writeFileResultLooksTheSameAndSaysSo() {
    TempDir dir;
    const Files files = makeFiles(dir);
    FakePlatform platform;
    frmMain window(platform);
    choose(platform, window, files);

    clickTool(window, "Write File");
    QVERIFY(platform.messages.isEmpty());
    QVERIFY(readFile(files.result) != readFile(files.original));
    // The window says so itself, without a message box, before anyone opens the preview.
    QVERIFY2(window.statusText().contains("will show no change") &&
                 window.statusText().contains("Repaint All Sizes") &&
                 window.statusText().contains("Preview"),
             qPrintable(window.statusText()));
    const frmPreview* preview = openPreview(window);

    for (const std::uint32_t size : previewSizes) {
        const int px = static_cast<int>(size);
        QVERIFY2(::caption(preview, "result", px).endsWith("\nsame as\nthe original"),
                 qPrintable(::caption(preview, "result", px)));
        QCOMPARE(swatch(preview, "result", px, false), swatch(preview, "original", px, false));
    }
    QVERIFY2(preview->note().contains("Repaint All Sizes"), qPrintable(preview->note()));
    QVERIFY(preview->note().contains("every size"));
}

// Repaint All Sizes makes every image blue; an open preview follows the job by itself.
void TestPreview::repaintedResultDiffersAtEverySize() {
    TempDir dir;
    const Files files = makeFiles(dir);
    FakePlatform platform;
    frmMain window(platform);
    choose(platform, window, files);
    frmPreview* preview = openPreview(window);
    // The note still speaks of the unwritten result here; the last line of the test checks that
    // the job cleared it.
    QVERIFY(!preview->note().isEmpty());

    clickTool(window, "Repaint All Sizes");
    QCOMPARE(platform.messages.size(), 1);
    QVERIFY2(platform.messages[0].text.contains(" images of the icon group \"MAINICON\" repainted"),
             qPrintable(platform.messages[0].text));

    // The same pointer shows that the open window was refreshed rather than replaced.
    QCOMPARE(window.previewWindow(), preview);
    // Refreshed while open, it still fits the largest pictures side by side, with both rows.
    QVERIFY2(preview->width() >= 2 * (256 + 2 * margin),
             qPrintable(QString::number(preview->width())));
    // Two swatches of 256 + 2 * 4 pixels need 528 in each direction.
    QVERIFY2(preview->height() >= 2 * (256 + 2 * margin),
             qPrintable(QString::number(preview->height())));
    for (const std::uint32_t size : previewSizes) {
        const int px = static_cast<int>(size);
        QVERIFY(preview->findChild<QWidget*>(QString("result %1 light").arg(px))->isVisible());
        QVERIFY2(::caption(preview, "result", px).endsWith("\ndiffers from\nthe original"),
                 qPrintable(::caption(preview, "result", px)));
        // Taken on the dark background, whose own blue is only 32, so a picture that was not drawn
        // fails here. The limits leave room for small shifts of colour.
        const QColor centre(
            swatch(preview, "result", px, true).pixel(margin + px / 2, margin + px / 2));
        QVERIFY2(centre.blue() > 200 && centre.red() < 60 && centre.green() < 60,
                 qPrintable(centre.name()));
    }
    QCOMPARE(preview->note(), QString());
}

// In an expected text %1 is the place for the program's path, which the test fills in. A row
// without bytes chooses no program at all.
void TestPreview::programsWithoutAnIconSayWhy_data() {
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("says");
    QTest::newRow("nothing chosen") << Bytes{} << "No program is chosen yet.";
    QTest::newRow("no program") << Bytes(600, 'x') << "%1 is no Windows program.";
    QTest::newRow("a program without icons") << PeBuilder().build() << "%1 has no icon.";
    PeBuilder empty;
    // A group that exists but lists no images is reported like a missing one.
    empty.addIconGroup(1, {});
    QTest::newRow("an empty icon group") << empty.build() << "%1 has no icon.";
}

void TestPreview::programsWithoutAnIconSayWhy() {
    QFETCH(Bytes, bytes);
    QFETCH(QString, says);
    TempDir dir;
    FakePlatform platform;
    frmMain window(platform);
    if (!bytes.empty()) {
        writeBytes(dir / "tool.exe", bytes);
        platform.dialogAnswers = {qPath(dir / "tool.exe")};
        clickTool(window, "Original File");
        says = says.arg(qPath(dir / "tool.exe"));
    }
    const frmPreview* preview = openPreview(window);
    auto* problem = preview->findChild<QLabel*>("original problem");
    QVERIFY(problem);
    QCOMPARE(problem->text(), says);
    QCOMPARE(preview->note(), QString("No result file is chosen yet."));
}

void TestPreview::imageChosenAtEachSize_data() {
    QTest::addColumn<Bytes>("program");
    // A numbered group is reported as # and its number, a named one by its name.
    QTest::addColumn<QString>("group");
    // At 16, 24, 32, 48 and 256 px: "side/depth", with "p" for a PNG.
    QTest::addColumn<QStringList>("chosen");
    const auto dib = [](std::uint32_t side, std::uint16_t bits) {
        return dibImage(side, side, bits, testPattern(side, side, bits <= 4 ? 15 : 200, side));
    };
    {
        PeBuilder builder;
        builder.addIconGroup(1, {dib(32, 4), dib(16, 4)});
        // At 24 the 16x16 image is the largest that is not above; 48 and 256 fall back to 32x32 by
        // the same rule.
        QTest::newRow("16 colours only: the largest not above, else the smallest above")
            << builder.build() << "#1" << QStringList{"16/4", "16/4", "32/4", "32/4", "32/4"};
    }
    {
        PeBuilder builder;
        builder.addIconGroup(7, {dib(48, 32), pngImage(256, 256, testPattern(256, 256, 200))});
        // No image is 32 or smaller, so 16, 24 and 32 take 48, the smallest above. At 48 and 256
        // there is an exact match.
        QTest::newRow("nothing small: the smallest above")
            << builder.build() << "#7"
            << QStringList{"48/32", "48/32", "48/32", "48/32", "256/32p"};
    }
    {
        PeBuilder builder;
        builder.addIconGroup(1, {dib(32, 32)});
        // Group 1 holds the deeper 32x32 image, so "32/32" in the outcome would show that the
        // wrong group was read. Inside ZICON the 8-bit image wins over the 4-bit one of the same
        // size.
        builder.addIconGroup("ZICON", {dib(16, 8), dib(32, 4), dib(32, 8)});
        QTest::newRow("a named group before a numbered one; the deepest at a size")
            << builder.build() << "ZICON" << QStringList{"16/8", "16/8", "32/8", "32/8", "32/8"};
    }
}

// The desktop's own rule, over programs made to order.
void TestPreview::imageChosenAtEachSize() {
    QFETCH(Bytes, program);
    QFETCH(QString, group);
    QFETCH(QStringList, chosen);
    TempDir dir;
    writeBytes(dir / "tool.exe", program);
    const DesktopImages icon = desktopImages(dir / "tool.exe");
    QCOMPARE(icon.problem, DesktopImages::Problem::None);
    QCOMPARE(QString::fromStdString(icon.group), group);
    QStringList seen;
    for (const auto& image : icon.images) {
        QCOMPARE(image.width, image.height);
        QVERIFY(!image.ico.empty());
        seen << QString("%1/%2%3").arg(image.width).arg(image.depth).arg(image.png ? "p" : "");
    }
    // The order counts too: one entry for each preview size, smallest first.
    QCOMPARE(seen, chosen);
}

// Both rows, the 256-pixel pictures included, are seen whole in the window, and the window in
// the screen, without scrolling: on a screen too small for them (QT_SCALE_FACTOR=2 halves it)
// every picture is shown smaller by one factor, and the title says by how much.
void TestPreview::everyPictureFitsTheScreenWhole() {
    TempDir dir;
    const Files files = makeFiles(dir);
    FakePlatform platform;
    frmMain window(platform);
    choose(platform, window, files);
    clickTool(window, "Repaint All Sizes");
    frmPreview* preview = openPreview(window);
    QVERIFY(QTest::qWaitForWindowExposed(preview));

    const QRect screen = preview->screen()->availableGeometry();
    QVERIFY2(preview->width() <= screen.width() && preview->height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(preview->width())
                            .arg(preview->height())
                            .arg(screen.width())
                            .arg(screen.height())));
    auto* scroll = preview->findChild<QScrollArea*>();
    QVERIFY(scroll);
    const QRect viewport = scroll->viewport()->rect();
    for (const char* side : {"original", "result"})
        for (const std::uint32_t size : previewSizes)
            for (const char* background : {"light", "dark"}) {
                const QString name = QStringLiteral("%1 %2 %3").arg(side).arg(size).arg(background);
                auto* swatch = preview->findChild<QWidget*>(name);
                QVERIFY2(swatch, qPrintable(name));
                const QRect at(swatch->mapTo(scroll->viewport(), QPoint(0, 0)), swatch->size());
                QVERIFY2(viewport.contains(at), qPrintable(name));
                const double shown = static_cast<double>(size) * preview->scale();
                QVERIFY2(std::abs(swatch->width() - 2 * margin - shown) <= 1.0, qPrintable(name));
            }
    QCOMPARE(preview->windowTitle().contains("shown at"), preview->scale() < 1.0);
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
        QVERIFY(preview->scale() < 1.0);
}

// Supplies a main with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
