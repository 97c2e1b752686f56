/*
 * Checks the More Info window with its two clickable banners: layout, labels, the frame that
 * darkens during a press, and the site opened by a click. Mouse events go to the inner
 * picExclusive box, while the colour is read from picHold, the slightly larger box behind it, by
 * drawing it into an image. Opened sites are read from the shell calls that FakePlatform records.
 * A press changes only the frame, and a site opens only when a left click is completed on the
 * banner.
 */
#include "fakeplatform.h"
#include "ui/credits/credits.h"
#include "ui/credits/creditsconfig.h"
#include "ui/credits/frmexclusive.h"

#include <QLabel>
#include <QtTest>

using orvistan::test::FakePlatform;
using orvistan::ui::frmExclusive;

namespace {

// The frame is what shows of picHold around the banner: read it from the drawn pixels.
QColor drawnFrame(const frmExclusive& window, int banner) {
    // The banner starts at (1, 1) inside picHold, so pixel (0, 0) belongs to the one-pixel frame
    // around it. grab() draws the widget itself, so this also works before the window is shown.
    return window.picHold(banner)->grab().toImage().pixelColor(0, 0);
}

} // namespace

class MoreInfoWindowTest : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void labelsFitTheWindow();
    void frameDarkensWhilePressed_data();
    void frameDarkensWhilePressed();
    void releaseOutsideOpensNothing();
    void clickOpensTheSite_data();
    void clickOpensTheSite();
    void otherButtonsOpenNothing();
    void indexWithoutBannerDoesNothing();
};

void MoreInfoWindowTest::layout() {
    FakePlatform platform;
    frmExclusive window(platform);
    QCOMPARE(window.windowTitle(),
             QStringLiteral("[ ") + QString::fromUtf8(orvistan::ui::credits().producers) +
                 QStringLiteral(" Production ] - [ Click on the images to go to the sites ]"));
    QCOMPARE(window.size(), QSize(491, 269));
    // The sizes build on each other: a picture 470 wide, plus one pixel of border on each side,
    // makes a banner of 472; one more pixel of frame on each side makes 474. The second banner
    // goes 384, 386, 388 in the same way, and the heights follow suit.
    QCOMPARE(window.picHold(0)->geometry(), QRect(8, 8, 474, 74));
    QCOMPARE(window.picHold(1)->geometry(), QRect(56, 144, 388, 116));
    // Each banner is its picture plus a one-pixel border line, one pixel inside its frame.
    QCOMPARE(window.picExclusive(0)->geometry(), QRect(1, 1, 472, 72));
    QCOMPARE(window.picExclusive(1)->geometry(), QRect(1, 1, 386, 114));
    QCOMPARE(window.picExclusive(0)->pixmap().size(), QSize(470, 70));
    QCOMPARE(window.picExclusive(1)->pixmap().size(), QSize(384, 112));
    QCOMPARE(window.picExclusive(0)->cursor().shape(), Qt::UpArrowCursor);
    QCOMPARE(window.picExclusive(1)->cursor().shape(), Qt::UpArrowCursor);
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    QCOMPARE(window.lblLabel(0)->text(), QStringLiteral("[ A ") +
                                             QString::fromUtf8(orvistan::ui::credits().producers) +
                                             QStringLiteral(" Production ]"));
    QVERIFY(window.lblLabel(1)->text().startsWith(QStringLiteral("[ Coded by ")));
    QVERIFY(window.lblLabel(1)->text().contains(QStringLiteral(" - Owner of ")));
    QVERIFY(window.lblLabel(1)->text().contains(QStringLiteral(" and Member of ")));
    QCOMPARE(window.lblLabel(2)->text(), QStringLiteral("[ Email - " ORVISTAN_CONTACT_EMAIL " ]"));
    // White is the frame's state at rest, which the press tests return to.
    QCOMPARE(drawnFrame(window, 0), QColor(Qt::white));
    QCOMPARE(drawnFrame(window, 1), QColor(Qt::white));
}

void MoreInfoWindowTest::labelsFitTheWindow() {
    FakePlatform platform;
    frmExclusive window(platform);
    for (int i = 0; i < frmExclusive::kLabels; ++i) {
        const QRect label = window.lblLabel(i)->geometry();
        QVERIFY2(window.rect().contains(label), qPrintable(window.lblLabel(i)->text()));
        // A label narrower than its size hint would cut off its text, so the width must follow the
        // font.
        QVERIFY(label.width() >= window.lblLabel(i)->sizeHint().width());
        // Centred on the window, whatever width the font gives it.
        QVERIFY(qAbs(label.center().x() - window.width() / 2) <= 2);
    }
    // bottom() is the last row inside a rectangle, so this lets the two labels overlap by at most
    // two pixel rows, which tall fonts may need.
    QVERIFY(window.lblLabel(0)->geometry().bottom() < window.lblLabel(1)->geometry().top() + 2);
    QVERIFY(window.lblLabel(2)->geometry().bottom() < window.picHold(1)->geometry().top());
}

// The dark colour belongs to the banner, not to the button: any button tried here darkens the
// frame, though only the left one opens a site.
void MoreInfoWindowTest::frameDarkensWhilePressed_data() {
    QTest::addColumn<int>("banner");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QColor>("pressed");
    QTest::newRow("banner 0, left button") << 0 << Qt::LeftButton << QColor(80, 80, 80);
    QTest::newRow("banner 0, right button") << 0 << Qt::RightButton << QColor(80, 80, 80);
    QTest::newRow("banner 1, left button") << 1 << Qt::LeftButton << QColor(80, 0, 0);
    QTest::newRow("banner 1, middle button") << 1 << Qt::MiddleButton << QColor(80, 0, 0);
}

void MoreInfoWindowTest::frameDarkensWhilePressed() {
    QFETCH(int, banner);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QColor, pressed);
    FakePlatform platform;
    frmExclusive window(platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* box = window.picExclusive(banner);

    QTest::mousePress(box, button, {}, box->rect().center());
    QCOMPARE(drawnFrame(window, banner), pressed);
    // With two banners, 1 - banner is the other one; its frame must not react.
    QCOMPARE(drawnFrame(window, 1 - banner), QColor(Qt::white));

    QTest::mouseRelease(box, button, {}, box->rect().center());
    // The release must restore the frame for the same button that darkened it.
    QCOMPARE(drawnFrame(window, banner), QColor(Qt::white));
}

void MoreInfoWindowTest::releaseOutsideOpensNothing() {
    FakePlatform platform;
    frmExclusive window(platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* box = window.picExclusive(0);

    QTest::mousePress(box, Qt::LeftButton, {}, box->rect().center());
    QCOMPARE(drawnFrame(window, 0), QColor(80, 80, 80));
    // The box is 472 x 72, so the release lands at (492, 92), outside it. The event still goes to
    // the box that took the press, as it does for a real drag, so the frame turns white again but
    // no click results.
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(box->width() + 20, box->height() + 20));
    QCOMPARE(drawnFrame(window, 0), QColor(Qt::white));
    QVERIFY(platform.shellCalls.isEmpty());
}

void MoreInfoWindowTest::clickOpensTheSite_data() {
    QTest::addColumn<int>("banner");
    QTest::addColumn<QString>("site");
    QTest::newRow("banner 0, first site") << 0 << QStringLiteral(ORVISTAN_SITE_1_URL);
    QTest::newRow("banner 1, second site") << 1 << QStringLiteral(ORVISTAN_SITE_2_URL);
}

void MoreInfoWindowTest::clickOpensTheSite() {
    QFETCH(int, banner);
    QFETCH(QString, site);
    FakePlatform platform;
    frmExclusive window(platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.picExclusive(banner), Qt::LeftButton);

    QCOMPARE(platform.shellCalls.size(), 1);
    const auto& call = platform.shellCalls.front();
    // The owner is this window, whereas the menu's update entry passes the main window.
    QCOMPARE(call.owner, &window);
    QCOMPARE(call.verb, QStringLiteral("Open"));
    QCOMPARE(call.file, site);
    QCOMPARE(call.parameters, QString());
    QCOMPARE(call.directory, QString());
    QCOMPARE(call.showCommand, 3);
    QVERIFY(window.isVisible());
    // A full click presses and releases, so the frame must be back at rest after the site was
    // opened.
    QCOMPARE(drawnFrame(window, banner), QColor(Qt::white));
}

void MoreInfoWindowTest::otherButtonsOpenNothing() {
    FakePlatform platform;
    frmExclusive window(platform);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One button per banner is enough here; the press tests show that these buttons do reach the
    // banners.
    QTest::mouseClick(window.picExclusive(0), Qt::RightButton);
    QTest::mouseClick(window.picExclusive(1), Qt::MiddleButton);
    QVERIFY(platform.shellCalls.isEmpty());
}

void MoreInfoWindowTest::indexWithoutBannerDoesNothing() {
    FakePlatform platform;
    frmExclusive window(platform);
    // The numbers just below and just above the valid 0 and 1. The handlers are called directly
    // because no mouse event can come from a banner that does not exist; each must return without
    // touching a frame or the shell.
    for (const int index : {-1, 2}) {
        window.picExclusive_MouseDown(index);
        window.picExclusive_MouseUp(index);
        window.picExclusive_Click(index);
    }
    QVERIFY(platform.shellCalls.isEmpty());
    QCOMPARE(drawnFrame(window, 0), QColor(Qt::white));
    QCOMPARE(drawnFrame(window, 1), QColor(Qt::white));
}

QTEST_MAIN(MoreInfoWindowTest)
#include "tst_moreinfowindow.moc"
