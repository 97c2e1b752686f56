/*
 * Checks the main window as built, before any file is chosen: the values in its controls, the
 * place of each control, the texts, the tab order, the toolbar and the About menu. Controls are
 * found by object name through the helpers of windowtest.h, so the names are part of what is
 * tested, array-style ones such as "frmFrame(0)" included. Positions are given in twips and
 * compared in pixels at 15 twips each. The last tests trigger the menu entries and close the
 * window, and read the effects from FakePlatform and from the list of top-level widgets.
 */
#include "ui/main/helptext.h"
#include "windowtest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace orvistan;
using namespace orvistan::platform;
using namespace orvistan::ui;
using namespace orvistan::test;

class TestFrmMain : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void windowFrame();
    void geometry_data();
    void geometry();
    void labelsKeepTheirRightEdge_data();
    void labelsKeepTheirRightEdge();
    void texts();
    void tabOrder();
    void toolbarButtons();
    void aboutMenu();
    void menuEntriesReachTheCreditsWindows();
    void closingEndsTheProgramAndClosesCreditsWindows();
};

void TestFrmMain::startState() {
    FakePlatform platform;
    frmMain window(platform);
    QCOMPARE(text(window, "txtCurrent"), QString("0"));
    QCOMPARE(text(window, "txtTotal"), QString("0"));
    // These boxes cannot be typed in but do accept dropped files, so both properties have to hold
    // together.
    for (const char* path : {"txtFilePath", "txtIcon32Path", "txtIcon16Path", "txtEndFile"}) {
        QVERIFY2(text(window, path).isEmpty(), path);
        QVERIFY2(control<QLineEdit>(window, path)->isReadOnly(), path);
        QVERIFY2(control<QLineEdit>(window, path)->acceptDrops(), path);
    }
    QVERIFY(control<QLineEdit>(window, "txtCurrent")->isReadOnly());
    QVERIFY(control<QLineEdit>(window, "txtTotal")->isReadOnly());
    QVERIFY(control<QCheckBox>(window, "chkReplace(0)")->isChecked());
    QVERIFY(control<QCheckBox>(window, "chkReplace(1)")->isChecked());
    auto* language = control<QComboBox>(window, "cmbLanguage");
    // Nothing is chosen at the start, which is why the label in the write request below is empty.
    QCOMPARE(language->currentIndex(), -1);
    QVERIFY(!language->isEditable());
    QStringList entries;
    for (int i = 0; i < language->count(); ++i)
        entries.append(language->itemText(i));
    QCOMPARE(entries,
             (QStringList{"ASPack", "Assembly", "C++", "Delphi", "NeoLite", "Visual Basic"}));

    // The values the write command takes from the controls.
    const transplant::WriteRequest state = window.writeRequest();
    QCOMPARE(state.label, std::string());
    QVERIFY(state.kinds[0].replace && state.kinds[1].replace);
    QVERIFY(state.program.empty() && state.result.empty());
    // The built-in starting icons pass the slot test before any file is chosen: boxes of 480 and
    // 240 twips, 32 and 16 pixels at the desktop's 15 twips per pixel.
    QCOMPARE(state.kinds[0].slot.kind, transplant::PictureKind::Icon);
    QCOMPARE(state.kinds[0].slot.widthPixels, 32);
    QCOMPARE(state.kinds[0].slot.heightPixels, 32);
    QCOMPARE(state.kinds[1].slot.kind, transplant::PictureKind::Icon);
    QCOMPARE(state.kinds[1].slot.widthPixels, 16);
    QCOMPARE(state.kinds[1].slot.heightPixels, 16);
    QCOMPARE(box(window, "picIcon32")->picture().image.size(), QSize(32, 32));
    QCOMPARE(box(window, "picIcon16")->picture().image.size(), QSize(16, 16));
    QCOMPARE(box(window, "picOriginal")->picture().type, PictureType::Icon);
    QCOMPARE(box(window, "picOriginal")->picture().image.size(), QSize(32, 32));

    auto* help = control<QPlainTextEdit>(window, "txtHelp");
    // The help text is loaded up front and only hidden.
    QVERIFY(help->isHidden());
    QCOMPARE(help->toPlainText(), helpText());
    QCOMPARE(help->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(help->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Building the window must not ask, report or extract anything.
    QVERIFY(platform.dialogs.isEmpty() && platform.messages.isEmpty() &&
            platform.extractCalls.isEmpty());
}

void TestFrmMain::windowFrame() {
    FakePlatform platform;
    frmMain window(platform);
    QVERIFY(window.windowTitle().startsWith("Orvistan! - "));
    // The fixed start of the title is 12 characters long, so something has to follow it.
    QVERIFY(window.windowTitle().size() > 12);
    // The client area of 377 x 289 pixels, and the status line below it.
    const QSize whole(377, 289 + control<QLabel>(window, "lblStatus")->height());
    QCOMPARE(control<QLabel>(window, "lblStatus")->y(), 289);
    QCOMPARE(window.size(), whole);
    // Equal minimum and maximum sizes make the window impossible to resize.
    QCOMPARE(window.minimumSize(), whole);
    QCOMPARE(window.maximumSize(), whole);
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = window.screen()->availableGeometry();
    // Centred within the area that panels leave free. One pixel of play covers the rounding when
    // the sizes are odd.
    QVERIFY(qAbs(window.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(window.geometry().center().y() - screen.center().y()) <= 1);
}

// Rectangles are relative to the named parent, not to the window. frmFrame(0) at 120, 360 with
// 5415 x 975 twips becomes 8, 24 with 361 x 65 pixels. All values here divide evenly by 15; one
// that did not would be cut down by the integer division in the test.
void TestFrmMain::geometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twipsRect");
    const auto row = [](const char* name, const char* parent, int l, int t, int w, int h) {
        QTest::newRow(name) << QString(name) << QString(parent) << QRect(l, t, w, h);
    };
    row("tbrIcon", "frmMain", 0, 0, 5655, 330);
    row("frmFrame(0)", "frmMain", 120, 360, 5415, 975);
    row("picOriginal", "frmFrame(0)", 120, 240, 480, 480);
    row("txtFilePath", "frmFrame(0)", 840, 240, 4455, 285);
    row("cmdLeftright(0)", "frmFrame(0)", 840, 600, 375, 255);
    // This starts at 1200 while its neighbour ends at 840 + 375 = 1215, so the two arrow buttons
    // share one pixel column on purpose of the table.
    row("cmdLeftright(1)", "frmFrame(0)", 1200, 600, 375, 255);
    row("txtCurrent", "frmFrame(0)", 2940, 600, 495, 285);
    row("txtTotal", "frmFrame(0)", 4800, 600, 495, 285);
    row("frmFrame(1)", "frmMain", 120, 1440, 5415, 1215);
    row("picIcon32", "frmFrame(1)", 120, 240, 480, 480);
    row("txtIcon32Path", "frmFrame(1)", 840, 240, 4455, 285);
    row("chkReplace(0)", "frmFrame(1)", 840, 555, 2175, 255);
    row("chkReplace(1)", "frmFrame(1)", 3120, 555, 2175, 255);
    row("picIcon16", "frmFrame(1)", 240, 840, 240, 240);
    row("txtIcon16Path", "frmFrame(1)", 840, 840, 4455, 285);
    row("frmFrame(2)", "frmMain", 120, 2760, 5415, 615);
    row("txtEndFile", "frmFrame(2)", 120, 240, 5175, 285);
    row("frmFrame(3)", "frmMain", 120, 3480, 5415, 735);
    row("cmbLanguage", "frmFrame(3)", 120, 240, 5175, 315);
    row("txtHelp", "frmMain", 0, 1080, 3495, 2055);
}

void TestFrmMain::geometry() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, twipsRect);
    FakePlatform platform;
    frmMain window(platform);
    auto* widget = control<QWidget>(window, name);
    // The parent is checked first because the same numbers would mean another place inside another
    // frame.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    const QRect pixels(twipsRect.x() / 15, twipsRect.y() / 15, twipsRect.width() / 15,
                       twipsRect.height() / 15);
    QCOMPARE(widget->geometry(), pixels);
}

// The labels sit apart from the geometry table because their width may vary with the font: only
// the right edge, top and height are fixed.
void TestFrmMain::labelsKeepTheirRightEdge_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twipsRect");
    QTest::newRow("lblLabel(1)") << "lblLabel(1)"
                                 << "Current Icon:" << QRect(1920, 630, 915, 195);
    QTest::newRow("lblLabel(0)") << "lblLabel(0)"
                                 << "Total Icons:" << QRect(3855, 630, 840, 195);
}

void TestFrmMain::labelsKeepTheirRightEdge() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twipsRect);
    FakePlatform platform;
    frmMain window(platform);
    auto* label = control<QLabel>(window, name);
    QCOMPARE(label->parentWidget()->objectName(), QString("frmFrame(0)"));
    QCOMPARE(label->text(), caption);
    QVERIFY(label->alignment().testFlag(Qt::AlignRight));
    // The right edges are (1920 + 915) / 15 = 189 and (3855 + 840) / 15 = 313. A wider font
    // therefore has to push the left edge further left, keeping the gap to the number box on the
    // right.
    QCOMPARE(label->x() + label->width(), (twipsRect.x() + twipsRect.width()) / 15);
    QCOMPARE(label->y(), twipsRect.y() / 15);
    QCOMPARE(label->height(), twipsRect.height() / 15);
    // Wide enough for the caption in the current font, so nothing is cut off.
    QVERIFY(label->width() >= label->sizeHint().width());
}

void TestFrmMain::texts() {
    FakePlatform platform;
    frmMain window(platform);
    QCOMPARE(control<QGroupBox>(window, "frmFrame(0)")->title(), QString("Original File"));
    QCOMPARE(control<QGroupBox>(window, "frmFrame(1)")->title(), QString("Icon Files"));
    QCOMPARE(control<QGroupBox>(window, "frmFrame(2)")->title(), QString("Resulting File"));
    QCOMPARE(control<QGroupBox>(window, "frmFrame(3)")->title(),
             QString("Last Operation (Compression / Compilation)"));
    QCOMPARE(control<QCheckBox>(window, "chkReplace(0)")->text(), QString("Replace 32x32 icons"));
    QCOMPARE(control<QCheckBox>(window, "chkReplace(1)")->text(), QString("Replace 16x16 icons"));
    for (const char* arrow : {"cmdLeftright(0)", "cmdLeftright(1)"}) {
        auto* button = control<QPushButton>(window, arrow);
        // The arrows are pictures only, so a missing icon would leave a blank button; the name in
        // the message tells which one.
        QVERIFY2(!button->icon().isNull(), arrow);
        QCOMPARE(button->iconSize(), QSize(9, 9));
        QVERIFY(button->text().isEmpty());
    }
}

void TestFrmMain::tabOrder() {
    FakePlatform platform;
    frmMain window(platform);
    window.show();
    window.activateWindow();
    // Focus moves only within an active window; without this, focusWidget() could be null below.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    control<QWidget>(window, "txtFilePath")->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // There are 11 controls and 9 toolbar buttons; the 21st step shows that the chain closes back
    // at the first box. The name is recorded before Tab is pressed, so the starting box comes
    // first.
    for (int i = 0; i < 21; ++i) {
        visited.append(QApplication::focusWidget()->objectName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The toolbar leads the chain, so after the last control Tab reaches its buttons.
    QCOMPARE(visited, (QStringList{"txtFilePath",
                                   "cmdLeftright(1)",
                                   "cmdLeftright(0)",
                                   "txtIcon32Path",
                                   "txtEndFile",
                                   "cmbLanguage",
                                   "txtTotal",
                                   "txtCurrent",
                                   "txtIcon16Path",
                                   "chkReplace(0)",
                                   "chkReplace(1)",
                                   "Original File",
                                   "32x32 Icon File",
                                   "16x16 Icon File",
                                   "Result File",
                                   "Write File",
                                   "Repaint All Sizes",
                                   "Preview",
                                   "Help",
                                   "About",
                                   "txtFilePath"}));
}

void TestFrmMain::toolbarButtons() {
    FakePlatform platform;
    frmMain window(platform);
    auto* bar = control<QToolBar>(window, "tbrIcon");
    QStringList layout;
    const QList<QAction*> actions = bar->actions();
    // Separators are written as "|", so one comparison covers both the order of the buttons and
    // their grouping.
    for (QAction* action : actions)
        layout.append(action->isSeparator() ? QString("|") : action->objectName());
    QCOMPARE(layout, (QStringList{"|", "Original File", "32x32 Icon File", "16x16 Icon File",
                                  "Result File", "|", "Write File", "Repaint All Sizes", "Preview",
                                  "|", "Help", "About", "|"}));
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        const QString key = action->objectName();
        QToolButton* button = toolButton(window, key);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        // The tooltip may say more than the key but has to begin with it, since the buttons show
        // no text.
        QVERIFY2(button->toolTip().startsWith(key), qPrintable(button->toolTip()));
        QVERIFY2(!action->icon().isNull(), qPrintable(key));
        QCOMPARE(button->height(), 22);
        // The About button adds its menu arrow to the 23 pixels of its face.
        if (key != "About")
            QCOMPARE(button->width(), 23);
        else
            QVERIFY(button->width() > 23);
    }
    // Picture 4 is a bitmap whose silver is see-through.
    const QImage write = toolButton(window, "Write File")->icon().pixmap(16, 16).toImage();
    // One fully transparent pixel is enough to pass: it proves that a colour was masked out,
    // without fixing the picture's shape.
    bool seeThrough = false;
    for (int y = 0; y < write.height(); ++y)
        for (int x = 0; x < write.width(); ++x)
            seeThrough = seeThrough || qAlpha(write.pixel(x, y)) == 0;
    QVERIFY(seeThrough);
}

void TestFrmMain::aboutMenu() {
    FakePlatform platform;
    frmMain window(platform);
    QToolButton* about = toolButton(window, "About");
    // In this mode the face and the arrow are separate parts, and only the arrow opens the menu.
    // That lets the test click the face without a menu popping up and blocking it.
    QCOMPARE(about->popupMode(), QToolButton::MenuButtonPopup);
    auto* menu = about->defaultAction()->menu<QMenu*>();
    QVERIFY(menu != nullptr);
    QStringList entries;
    const QList<QAction*> items = menu->actions();
    for (QAction* item : items) {
        // The name is what menuEntry() searches by and the text is what the user sees, so they are
        // kept equal.
        QCOMPARE(item->objectName(), item->text());
        entries.append(item->text());
    }
    QCOMPARE(entries, (QStringList{"About", "More Info", "Update Info"}));

    // The face itself does nothing.
    about->click();
    QVERIFY(platform.dialogs.isEmpty() && platform.messages.isEmpty() &&
            platform.shellCalls.isEmpty());
}

namespace {

// Returns the first visible top-level window of the class, or null if there is none. The class
// name from the meta-object carries its namespaces, as in orvistan::ui::frmAbout, so only its end
// is compared.
QWidget* visibleTopLevel(const char* className) {
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w->isVisible() && QString(w->metaObject()->className()).endsWith(className))
            return w;
    }
    return nullptr;
}

// Finds an entry of the About button's menu so it can be triggered without opening the menu. An
// unknown key gives null, and the tests use the result directly, so the key must be one of the
// three entries.
QAction* menuEntry(const frmMain& window, const QString& key) {
    const QList<QAction*> items =
        toolButton(window, "About")->defaultAction()->menu<QMenu*>()->actions();
    for (QAction* item : items) {
        if (item->objectName() == key)
            return item;
    }
    return nullptr;
}

} // namespace

void TestFrmMain::menuEntriesReachTheCreditsWindows() {
    FakePlatform platform;
    frmMain window(platform);
    window.show();
    menuEntry(window, "Update Info")->trigger();
    QCOMPARE(platform.shellCalls.size(), 1);
    // The main window is passed on as owner, which shows that the credits windows were built with
    // this window.
    QCOMPARE(platform.shellCalls[0].owner, &window);
    QCOMPARE(platform.shellCalls[0].verb, QString("Open"));
    // Only the end of the address is compared, so the test does not depend on the configured host.
    QVERIFY(platform.shellCalls[0].file.endsWith("/update/orvistan.htm"));
    QCOMPARE(platform.shellCalls[0].showCommand, 3);

    menuEntry(window, "More Info")->trigger();
    QVERIFY(visibleTopLevel("frmExclusive") != nullptr);
    QVERIFY(window.isVisible());
}

void TestFrmMain::closingEndsTheProgramAndClosesCreditsWindows() {
    FakePlatform platform;
    frmMain window(platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    menuEntry(window, "More Info")->trigger();
    // About comes second because it closes once another window takes the focus from it.
    menuEntry(window, "About")->trigger();
    QVERIFY(visibleTopLevel("frmExclusive") != nullptr);
    QVERIFY(visibleTopLevel("frmAbout") != nullptr);
    // The zero here matters: opening credits windows must not count as ending the program, so the
    // one found later comes from close().
    QCOMPARE(platform.ends, 0);
    // close() returns true only if the window accepted the request.
    QVERIFY(window.close());
    QCOMPARE(platform.ends, 1);
    // Looked up without running the event loop in between, so the credits windows must be off the
    // screen by the time close() returns.
    QVERIFY(visibleTopLevel("frmExclusive") == nullptr);
    QVERIFY(visibleTopLevel("frmAbout") == nullptr);
}

QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
