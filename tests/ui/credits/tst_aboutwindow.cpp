/*
 * Checks the scrolling About window on its own: its state after loading, the path of the text tick
 * by tick, ticks that are interrupted by a yield, the layout of the credits, and when a change of
 * focus closes it. The scroll cases stop the window's timer and call its handler directly, so
 * position and yield count depend only on the number of calls. FakePlatform counts the yields and
 * can run a hook inside each one, which is how a nested tick or a deletion is placed in the middle
 * of a tick. Each test declares the platform before the windows that use it, so it is destroyed
 * after them.
 */
#include "fakeplatform.h"
#include "ui/credits/credits.h"
#include "ui/credits/frmabout.h"
#include "ui/credits/frmexclusive.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <QtTest>

using orvistan::test::FakePlatform;
using orvistan::ui::frmAbout;

class AboutWindowTest : public QObject {
    Q_OBJECT
private slots:
    void loadStartsAtTheBottom();
    void ticks_data();
    void ticks();
    void timerScrollsOnItsOwn();
    void tickDuringYieldIsDropped();
    void windowClosedDuringYield();
    void creditsTextLayout();
    void creditsLinesFitThePanel();
    void closesWhenAnotherWindowTakesFocus_data();
    void closesWhenAnotherWindowTakesFocus();
    void focusLeavingTheProgramKeepsItOpen();
};

void AboutWindowTest::loadStartsAtTheBottom() {
    FakePlatform platform;
    frmAbout about(platform);
    QCOMPARE(about.windowTitle(), QStringLiteral("About..."));
    QCOMPARE(about.size(), QSize(201, 66));
    QVERIFY(!about.windowIcon().isNull());
    // The range is the text height in twips either way: 67 pixels at 15 twips are 1005. Starting
    // at the maximum puts the text just below the 66-pixel window.
    QCOMPARE(about.vScroll()->maximum(), 1005);
    QCOMPARE(about.vScroll()->minimum(), -1005);
    QCOMPARE(about.vScroll()->value(), 1005);
    QVERIFY(about.vScroll()->isHidden());
    QVERIFY(about.scrollText()->isHidden());
    QVERIFY(!about.holder()->isEnabled());
    // The timer already runs after construction, before the window is shown, so tests that count
    // ticks must stop it first.
    QVERIFY(about.scrollTimer()->isActive());
    QVERIFY(about.windowFlags().testFlag(Qt::Tool));
    QVERIFY(!about.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!about.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
}

// Each tick moves the text up 20 twips, so after 50 ticks the top is 1005 - 50 * 20 = 5. Pixels
// are rounded to the nearest: 985 / 15 = 65.7 gives 66, 965 / 15 = 64.3 gives 64. After tick 100
// the top is -995; tick 101 goes back to 1005 instead of moving on to -1015, and yields twice, so
// yields run one ahead of ticks from there and two ahead after tick 202.
void AboutWindowTest::ticks_data() {
    QTest::addColumn<int>("ticks");
    QTest::addColumn<int>("top");    // twips
    QTest::addColumn<int>("pixelY"); // at 15 twips a pixel
    QTest::addColumn<int>("yields");
    QTest::newRow("first tick") << 1 << 985 << 66 << 1;
    QTest::newRow("second tick") << 2 << 965 << 64 << 2;
    QTest::newRow("50th, near the top") << 50 << 5 << 0 << 50;
    QTest::newRow("99th, last above the wrap margin") << 99 << -975 << -65 << 99;
    QTest::newRow("100th, highest point") << 100 << -995 << -66 << 100;
    QTest::newRow("101st wraps below the panel") << 101 << 1005 << 67 << 102;
    QTest::newRow("102nd starts the next round") << 102 << 985 << 66 << 103;
    QTest::newRow("201st, highest point again") << 201 << -995 << -66 << 202;
    QTest::newRow("202nd wraps again") << 202 << 1005 << 67 << 204;
    QTest::newRow("203rd") << 203 << 985 << 66 << 205;
}

void AboutWindowTest::ticks() {
    QFETCH(int, ticks);
    QFETCH(int, top);
    QFETCH(int, pixelY);
    QFETCH(int, yields);
    FakePlatform platform;
    frmAbout about(platform);
    about.scrollTimer()->stop();

    for (int i = 0; i < ticks; ++i)
        about.ScrollTimer_Timer();

    // The scroll bar is hidden but still carries the position, so both must agree after every
    // tick, wraps included.
    QCOMPARE(about.scrollTextTop(), top);
    QCOMPARE(about.vScroll()->value(), top);
    QCOMPARE(about.scrollText()->y(), pixelY);
    QCOMPARE(about.scrollTextHeight(), 1005);
    QCOMPARE(about.scrollText()->height(), 67);
    QVERIFY(!about.scrollText()->isHidden());
    QCOMPARE(platform.yields, yields);
}

void AboutWindowTest::timerScrollsOnItsOwn() {
    FakePlatform platform;
    frmAbout about(platform);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTRY_VERIFY(about.scrollText()->isVisible());
    // The fake counts a yield per tick, so three yields prove the timer fires repeatedly and not
    // just once.
    QTRY_VERIFY(platform.yields >= 3);
    QVERIFY(about.scrollTextTop() < 1005);
}

void AboutWindowTest::tickDuringYieldIsDropped() {
    FakePlatform platform;
    frmAbout about(platform);
    about.scrollTimer()->stop();
    int nested = 0;
    // The hook stands for a timer event that arrives while a tick is yielding.
    platform.onYield = [&] {
        ++nested;
        about.ScrollTimer_Timer();
    };

    about.ScrollTimer_Timer();
    // One step only: the nested call did not move the text to 965. It did not yield either, or the
    // hook would have run again and nested would be above 1.
    QCOMPARE(about.scrollTextTop(), 985);
    QCOMPARE(nested, 1);

    platform.onYield = nullptr;
    // A further step shows that the guard against nested ticks is lifted once the outer tick has
    // ended.
    about.ScrollTimer_Timer();
    QCOMPARE(about.scrollTextTop(), 965);
}

void AboutWindowTest::windowClosedDuringYield() {
    FakePlatform platform;
    // On the heap, so the hook can delete it; the QPointer turns null by itself when that happens.
    QPointer<frmAbout> about = new frmAbout(platform);
    about->scrollTimer()->stop();
    for (int i = 0; i < 100; ++i)
        about->ScrollTimer_Timer();
    // The wrapping tick yields twice; the window going away at the first must end the tick there.
    platform.onYield = [&] { delete about.data(); };
    about->ScrollTimer_Timer();
    QVERIFY(about.isNull());
    // 100 ordinary ticks give 100 yields and the wrapping tick adds one. A count of 102 would mean
    // the tick ran on after its window was deleted.
    QCOMPARE(platform.yields, 101);
}

void AboutWindowTest::creditsTextLayout() {
    const QString text = orvistan::ui::aboutText();
    // Equal counts for the pair and for each character alone rule out a lone carriage return or
    // line feed.
    QCOMPARE(text.count(QStringLiteral("\r\n")), 5);
    QCOMPARE(text.count(QLatin1Char('\r')), 5);
    QCOMPARE(text.count(QLatin1Char('\n')), 5);

    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Five breaks make six pieces; the last is empty because the text ends with a break.
    QCOMPARE(lines.size(), 6);
    QVERIFY(lines[1].isEmpty());
    QVERIFY(lines[3].isEmpty());
    QVERIFY(lines[5].isEmpty());
    for (const int i : {0, 2, 4}) {
        QVERIFY2(lines[i].startsWith(QStringLiteral(".: ")), qPrintable(lines[i]));
        QVERIFY2(lines[i].endsWith(QStringLiteral(" :.")), qPrintable(lines[i]));
        // The opening and closing marks take three characters each, so more than six means there
        // is something between them.
        QVERIFY(lines[i].size() > 6);
    }
    QVERIFY(lines[0].startsWith(QStringLiteral(".: Coded by ")));
    // mid() cuts off both marks, whose own spaces would otherwise fail the test for a single
    // unbroken word.
    QVERIFY(lines[2].contains(QLatin1Char('.')) &&
            !lines[2].mid(3, lines[2].size() - 6).contains(QLatin1Char(' ')));
    QVERIFY(lines[4].contains(QLatin1Char('@')));

    FakePlatform platform;
    frmAbout about(platform);
    const QStringList shown = about.scrollText()->toPlainText().split(QLatin1Char('\n'));
    // QTextEdit hands its text back with plain line feeds, so it is split differently but must
    // give the same lines.
    QCOMPARE(shown, lines);
    const QFont font = about.scrollText()->font();
    QVERIFY(font.bold());
    QCOMPARE(font.pointSizeF(), 8.25);
}

void AboutWindowTest::creditsLinesFitThePanel() {
    // A credit line wider than the panel would wrap and push the last line out of view.
    FakePlatform platform;
    frmAbout about(platform);
    about.scrollTimer()->stop();
    // The text stays hidden until the first tick, and the line layouts examined below need it
    // shown.
    about.ScrollTimer_Timer();
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTextDocument* document = about.scrollText()->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QVERIFY(block.layout() != nullptr);
        QVERIFY2(block.layout()->lineCount() <= 1, qPrintable(block.text()));
        if (block.text().isEmpty())
            continue;
        // Empty lines were skipped because they have no text to measure. The rest must be centred
        // to within one pixel.
        const QRectF line = block.layout()->lineAt(0).naturalTextRect();
        QVERIFY2(qAbs(line.center().x() - about.scrollText()->width() / 2.0) <= 1.0,
                 qPrintable(block.text()));
    }
    // Three lines and the two empty ones between them fit the panel's height.
    QVERIFY(document->begin().next().next().next().next().layout()->position().y() +
                QFontMetricsF(about.scrollText()->font()).height() <=
            about.holder()->height());
}

void AboutWindowTest::closesWhenAnotherWindowTakesFocus_data() {
    QTest::addColumn<bool>("toMoreInfo");
    QTest::newRow("the main window") << false;
    QTest::newRow("the more-info window") << true;
}

void AboutWindowTest::closesWhenAnotherWindowTakesFocus() {
    QFETCH(bool, toMoreInfo);
    FakePlatform platform;
    QWidget mainWindow;
    mainWindow.resize(300, 200);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowActive(&mainWindow));

    QPointer<frmAbout> about = new frmAbout(platform, &mainWindow);
    about->show();
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));
    // Gives a close that was only queued the time to happen, so the next check would notice it.
    QTest::qWait(20);
    QVERIFY(about && about->isVisible());

    QWidget* other = &mainWindow;
    if (toMoreInfo) {
        other = new orvistan::ui::frmExclusive(platform, &mainWindow);
        other->show();
    }
    other->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(other));
    // Closing also deletes the window, but possibly in a later turn of the event loop, so this
    // polls.
    QTRY_VERIFY(about.isNull());
    QVERIFY(mainWindow.isVisible());
}

void AboutWindowTest::focusLeavingTheProgramKeepsItOpen() {
    FakePlatform platform;
    QWidget mainWindow;
    mainWindow.resize(300, 200);
    mainWindow.show();
    QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
    QPointer<frmAbout> about = new frmAbout(platform, &mainWindow);
    about->show();
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));

    // What the window system reports when the user switches to another application.
    emit qApp->focusWindowChanged(nullptr);
    // No window of the program has the focus now, which must not count as another window taking
    // it.
    QTest::qWait(20);
    QVERIFY(about && about->isVisible());

    // Coming back by way of the main window still closes it.
    mainWindow.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
    QTRY_VERIFY(about.isNull());
}

QTEST_MAIN(AboutWindowTest)
#include "tst_aboutwindow.moc"
