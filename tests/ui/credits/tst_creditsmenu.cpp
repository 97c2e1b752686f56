/*
 * Drives the credits menu through CreditsWindows.menuClick() and checks what each entry leaves
 * behind: visible windows, the pointers the menu object hands out, or a recorded shell call. A
 * fresh main window is created and activated before every test and destroyed after it, since it is
 * both the parent of the credits windows and the one that competes with them for the focus. Closed
 * windows may be deleted only in a later turn of the event loop, so the tests hold them in
 * QPointers and poll or wait briefly. The FakePlatform records shell calls and messages, so no
 * browser or message box opens.
 */
#include "fakeplatform.h"
#include "ui/credits/creditsconfig.h"
#include "ui/credits/creditswindows.h"
#include "ui/credits/frmabout.h"
#include "ui/credits/frmexclusive.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

using orvistan::test::FakePlatform;
using orvistan::ui::CreditsWindows;
using orvistan::ui::frmAbout;
using orvistan::ui::frmExclusive;

namespace {

// Counts only visible windows, so one that is closed but still waiting for deletion does not
// count. qobject_cast picks out the wanted class among all top-level widgets, the main window
// included.
template <typename Window> int openWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<Window*>(widget) && widget->isVisible())
            ++count;
    return count;
}

} // namespace

class CreditsMenuTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void entries_data();
    void entries();
    void aboutClosesWhenTheMainWindowTakesFocus();
    void aboutOutlivesTheFocusComingBackFromTheMenu();
    void everyAboutChoiceLoadsAnew();
    void moreInfoTwiceLeavesOneWindow();
    void moreInfoAfterClosingOpensAgain();
    void closeAllClosesBoth();
    void destroyingTheMenuTakesTheWindows();
    void linksThatCannotOpenSayWhy_data();
    void linksThatCannotOpenSayWhy();
    void escapeClosesTheWindow_data();
    void escapeClosesTheWindow();

private:
    // Made anew for each test and each data row. The CreditsWindows objects are locals of the
    // tests, so they are gone before cleanup() destroys this window.
    std::unique_ptr<QWidget> m_mainWindow;
};

void CreditsMenuTest::init() {
    m_mainWindow = std::make_unique<QWidget>();
    m_mainWindow->resize(400, 300);
    m_mainWindow->show();
    // The focus tests need a known start: the main window active before any credits window opens.
    QVERIFY(QTest::qWaitForWindowActive(m_mainWindow.get()));
}

void CreditsMenuTest::cleanup() {
    m_mainWindow.reset();
    QTest::qWait(1); // lets closed windows finish deleting
}

// Keys match whatever their case, but otherwise exactly: a trailing space or a missing one opens
// nothing, and so does an unknown or empty key.
void CreditsMenuTest::entries_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("about");
    QTest::addColumn<int>("moreInfo");
    QTest::addColumn<bool>("update");
    QTest::newRow("About") << "About" << 1 << 0 << false;
    QTest::newRow("ABOUT") << "ABOUT" << 1 << 0 << false;
    QTest::newRow("about") << "about" << 1 << 0 << false;
    QTest::newRow("More Info") << "More Info" << 0 << 1 << false;
    QTest::newRow("mORE iNFO") << "mORE iNFO" << 0 << 1 << false;
    QTest::newRow("Update Info") << "Update Info" << 0 << 0 << true;
    QTest::newRow("update info") << "update info" << 0 << 0 << true;
    QTest::newRow("unknown key") << "Help" << 0 << 0 << false;
    QTest::newRow("empty key") << "" << 0 << 0 << false;
    QTest::newRow("trailing space") << "About " << 0 << 0 << false;
    QTest::newRow("no space") << "MoreInfo" << 0 << 0 << false;
}

void CreditsMenuTest::entries() {
    QFETCH(QString, key);
    QFETCH(int, about);
    QFETCH(int, moreInfo);
    QFETCH(bool, update);
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());

    // Returning at all with the window up shows that the menu does not block.
    credits.menuClick(key);

    QCOMPARE(openWindows<frmAbout>(), about);
    QCOMPARE(openWindows<frmExclusive>(), moreInfo);
    // The pointer must agree with the visible windows: null when the entry opened nothing, set
    // when it did.
    QCOMPARE(credits.aboutWindow() != nullptr, about == 1);
    QCOMPARE(credits.moreInfoWindow() != nullptr, moreInfo == 1);
    if (credits.aboutWindow())
        QCOMPARE(credits.aboutWindow()->windowModality(), Qt::NonModal);
    if (credits.moreInfoWindow())
        QCOMPARE(credits.moreInfoWindow()->windowModality(), Qt::NonModal);

    // Only the update entry goes to the shell, and exactly once; it opens no window of its own.
    QCOMPARE(platform.shellCalls.size(), update ? 1 : 0);
    if (update) {
        const auto& call = platform.shellCalls.front();
        QCOMPARE(call.owner, m_mainWindow.get());
        QCOMPARE(call.verb, QStringLiteral("Open"));
        QCOMPARE(call.file, QStringLiteral("https://" ORVISTAN_UPDATE_HOST "/update/orvistan.htm"));
        QCOMPARE(call.parameters, QString());
        QCOMPARE(call.directory, QString());
        QCOMPARE(call.showCommand, 3);
        // The show command is meant for the program being opened. The main window is passed only
        // as owner and must be left as it was.
        QVERIFY(m_mainWindow->isVisible());
        QVERIFY(!m_mainWindow->isMaximized());
    }
}

void CreditsMenuTest::aboutClosesWhenTheMainWindowTakesFocus() {
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());
    credits.menuClick(QStringLiteral("About"));
    QPointer<frmAbout> about = credits.aboutWindow();
    QVERIFY(about);
    // The window must have had the focus before it can lose it; without this step the later
    // activation of the main window would prove nothing.
    about->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(about));

    m_mainWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_mainWindow.get()));

    QTRY_VERIFY(about.isNull());
    // The menu object must forget a window that closed by itself, or it would hand out a dangling
    // pointer.
    QCOMPARE(credits.aboutWindow(), nullptr);
}

// As the menu closes, the window system hands the focus back to the main window; on a real
// display that arrives after the About window has been shown. Only a change after the About
// window had the focus itself may close it.
void CreditsMenuTest::aboutOutlivesTheFocusComingBackFromTheMenu() {
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());
    credits.menuClick(QStringLiteral("About"));
    QPointer<frmAbout> about = credits.aboutWindow();
    QVERIFY(about);
    // The case depends on this: if the About window already had the focus, the change sent next
    // would be a real loss of it and would rightly close the window.
    QVERIFY(QGuiApplication::focusWindow() != about->windowHandle());
    emit qApp->focusWindowChanged(m_mainWindow->windowHandle());
    QVERIFY(about && about->isVisible());

    // The window asked for the focus when it was shown, and gets it without further help.
    QVERIFY(QTest::qWaitForWindowActive(about));
    // Waits for a close that might still be queued from the focus changes so far.
    QTest::qWait(20);
    QVERIFY(about && about->isVisible());

    m_mainWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_mainWindow.get()));
    QTRY_VERIFY(about.isNull());
}

void CreditsMenuTest::everyAboutChoiceLoadsAnew() {
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());
    credits.menuClick(QStringLiteral("About"));
    QPointer<frmAbout> first = credits.aboutWindow();
    QVERIFY(first);
    // Stopped at once, so that only the ten calls below move the text: 1005 - 10 * 20 = 805.
    first->scrollTimer()->stop();
    for (int i = 0; i < 10; ++i)
        first->ScrollTimer_Timer();
    QCOMPARE(first->scrollTextTop(), 805);

    credits.menuClick(QStringLiteral("About"));
    frmAbout* second = credits.aboutWindow();
    QVERIFY(second);
    // The first window may still exist or already be null; a non-null second differs from it
    // either way, so the choice made a new window.
    QVERIFY(second != first);
    // Stopped before the start position is read, since a tick in between would already have moved
    // the text to 985 and shown it.
    second->scrollTimer()->stop();
    QCOMPARE(second->vScroll()->value(), 1005);
    QVERIFY(second->scrollText()->isHidden());
    second->ScrollTimer_Timer();
    QCOMPARE(second->scrollTextTop(), 985);
    // The replaced window is deleted, not just hidden, so repeated choices do not pile up windows.
    QTRY_VERIFY(first.isNull());
    QCOMPARE(openWindows<frmAbout>(), 1);
}

// Unlike About, choosing More Info again keeps the window that is already open: the same pointer
// comes back and no second window appears. The second choice uses other letter case to show that
// it reaches the same entry.
void CreditsMenuTest::moreInfoTwiceLeavesOneWindow() {
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());
    credits.menuClick(QStringLiteral("More Info"));
    frmExclusive* first = credits.moreInfoWindow();
    credits.menuClick(QStringLiteral("MORE INFO"));
    QTest::qWait(1);
    QCOMPARE(openWindows<frmExclusive>(), 1);
    QCOMPARE(credits.moreInfoWindow(), first);
}

void CreditsMenuTest::moreInfoAfterClosingOpensAgain() {
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());
    credits.menuClick(QStringLiteral("More Info"));
    credits.moreInfoWindow()->close();
    // Reported as closed at once, even though the object may still be waiting for its deletion.
    QCOMPARE(credits.moreInfoWindow(), nullptr);
    // Before the closed window is gone, too.
    credits.menuClick(QStringLiteral("More Info"));
    // Lets the old window finish deleting, to show that its end does not take the new one along or
    // clear the pointer to it.
    QTest::qWait(1);
    QVERIFY(credits.moreInfoWindow());
    QCOMPARE(openWindows<frmExclusive>(), 1);
}

void CreditsMenuTest::closeAllClosesBoth() {
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());
    credits.menuClick(QStringLiteral("About"));
    credits.menuClick(QStringLiteral("More Info"));
    QPointer<frmAbout> about = credits.aboutWindow();
    QPointer<frmExclusive> moreInfo = credits.moreInfoWindow();
    QVERIFY(about && moreInfo);

    credits.closeAll();

    // Both must be destroyed, not merely hidden; the polling allows for deletion in a later turn
    // of the event loop.
    QTRY_VERIFY(about.isNull() && moreInfo.isNull());
    QCOMPARE(openWindows<frmAbout>(), 0);
    QCOMPARE(openWindows<frmExclusive>(), 0);
    QVERIFY(m_mainWindow->isVisible());
    credits.closeAll(); // nothing left to close
}

void CreditsMenuTest::destroyingTheMenuTakesTheWindows() {
    FakePlatform platform;
    QPointer<frmAbout> about;
    QPointer<frmExclusive> moreInfo;
    {
        CreditsWindows credits(platform, m_mainWindow.get());
        credits.menuClick(QStringLiteral("More Info"));
        credits.menuClick(QStringLiteral("About"));
        about = credits.aboutWindow();
        moreInfo = credits.moreInfoWindow();
    }
    // Checked without running the event loop: the windows must be gone when the destructor
    // returns, because a deferred deletion would let them outlive the menu object.
    QVERIFY(about.isNull());
    QVERIFY(moreInfo.isNull());
}

void CreditsMenuTest::linksThatCannotOpenSayWhy_data() {
    QTest::addColumn<int>("banner"); // -1: the menu's Update Info
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fails");
    const QString update = QStringLiteral("https://" ORVISTAN_UPDATE_HOST "/update/orvistan.htm");
    // Two outcomes for three ways to open an address make six rows.
    for (const bool fails : {true, false}) {
        const char* how = fails ? "no browser" : "opened";
        QTest::addRow("Update Info, %s", how) << -1 << update << fails;
        QTest::addRow("banner 0, %s", how) << 0 << QStringLiteral(ORVISTAN_SITE_1_URL) << fails;
        QTest::addRow("banner 1, %s", how) << 1 << QStringLiteral(ORVISTAN_SITE_2_URL) << fails;
    }
}

// An address the desktop cannot open is not a silent failure: the program's message box names
// the address and the desktop's reason, once; one that opens shows nothing.
void CreditsMenuTest::linksThatCannotOpenSayWhy() {
    QFETCH(int, banner);
    QFETCH(QString, address);
    QFETCH(bool, fails);
    FakePlatform platform;
    if (fails)
        platform.shellFailure = QStringLiteral("No program that opens web pages could be started");
    CreditsWindows credits(platform, m_mainWindow.get());
    if (banner < 0) {
        credits.menuClick(QStringLiteral("Update Info"));
    } else {
        credits.menuClick(QStringLiteral("More Info"));
        frmExclusive* window = credits.moreInfoWindow();
        QVERIFY(window);
        // The click is aimed at a banner inside the window, so the window has to be on the screen
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::mouseClick(window->picExclusive(banner), Qt::LeftButton);
    }
    // One call in either case: a failure is reported and not tried again.
    QCOMPARE(platform.shellCalls.size(), 1);
    QCOMPARE(platform.shellCalls.front().file, address);
    if (!fails) {
        QVERIFY(platform.messages.isEmpty());
        return;
    }
    QCOMPARE(platform.messages.size(), 1);
    // The reason set on the fake has no full stop, so the message adds it. The address stands on
    // the first line and the reason on the second.
    QCOMPARE(platform.messages.front().text,
             "Cannot open " + address + ":\nNo program that opens web pages could be started.");
    QCOMPARE(platform.messages.front().style, 16);
    QCOMPARE(platform.messages.front().title, QStringLiteral("Orvistan!"));
}

void CreditsMenuTest::escapeClosesTheWindow_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("About") << QStringLiteral("About");
    QTest::newRow("More Info") << QStringLiteral("More Info");
}

// Without a window manager neither window has a frame to close it by: Escape does.
void CreditsMenuTest::escapeClosesTheWindow() {
    QFETCH(QString, entry);
    FakePlatform platform;
    CreditsWindows credits(platform, m_mainWindow.get());
    credits.menuClick(entry);
    // Both branches are cast to QWidget because the conditional needs one common type. The
    // QPointer goes null if Escape leads to deletion.
    QPointer<QWidget> window = entry == QLatin1String("About")
                                   ? static_cast<QWidget*>(credits.aboutWindow())
                                   : static_cast<QWidget*>(credits.moreInfoWindow());
    QVERIFY(window);
    window->activateWindow();
    // Key events are meant for the active window, so this waits until the activation has arrived.
    QTRY_COMPARE(QApplication::activeWindow(), window.data());
    QTest::keyClick(window, Qt::Key_Space); // any other key leaves it open
    QVERIFY(window && window->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    // Either outcome passes, a deleted window or a hidden one; the test asks only that nothing is
    // left on the screen.
    QTRY_VERIFY(!window || !window->isVisible());
    QVERIFY(m_mainWindow->isVisible());
}

QTEST_MAIN(CreditsMenuTest)
#include "tst_creditsmenu.moc"
