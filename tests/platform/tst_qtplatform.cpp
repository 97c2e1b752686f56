/*
 * Checks how QtPlatform works with the event loop and the desktop. yield must deliver events that
 * are already posted, end must close the windows and make exec return 0, and shellExecute must
 * either pass the address on or return a reason. Counter and UrlCatcher record what reaches them,
 * so the tests can compare it afterwards.
 */
#include "platform/qtplatform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QtTest>

using namespace orvistan;
using namespace orvistan::platform;

namespace {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name through the meta-object, so it has to stay a slot
    // that takes a QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

class Counter : public QObject {
public:
    int seen = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++seen;
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestQtPlatform : public QObject {
    Q_OBJECT
private slots:
    void yieldHandlesWaitingEvents();
    void endClosesEveryWindowAndLeavesTheLoop();
    void shellOpensTheAddressOnTheDesktop();
    void shellSaysWhyNothingOpened();
};

void TestQtPlatform::yieldHandlesWaitingEvents() {
    QtPlatform platform;
    Counter counter;
    // Posting only queues the event and hands its ownership to Qt, so the count stays 0 until
    // yield runs.
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    QCOMPARE(counter.seen, 0);
    platform.yield();
    QCOMPARE(counter.seen, 2);
}

void TestQtPlatform::endClosesEveryWindowAndLeavesTheLoop() {
    QtPlatform platform;
    QWidget first, second;
    first.show();
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // A close that itself ends the program, as the main window's does, must not recurse.
    struct Closing : QWidget {
        Platform* platform = nullptr;
        int closes = 0;
        void closeEvent(QCloseEvent* event) override {
            ++closes;
            platform->end();
            QWidget::closeEvent(event);
        }
    } main;
    main.platform = &platform;
    main.show();
    // Fires once exec is running, so the close happens inside the loop that end has to leave.
    QTimer::singleShot(0, &main, [&] { main.close(); });
    // If end fails to leave the loop, this ends it after five seconds with 99, and the comparison
    // with 0 fails instead of the test hanging.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(main.closes, 1);
    QVERIFY(!first.isVisible());
    QVERIFY(!second.isVisible());
    QVERIFY(!main.isVisible());
}

void TestQtPlatform::shellOpensTheAddressOnTheDesktop() {
    QtPlatform platform;
    UrlCatcher browser;
    QDesktopServices::setUrlHandler("https", &browser, "open");
    QWidget owner;
    const auto failure = platform.shellExecute(
        &owner, "Open", "https://www.example.net/update/orvistan.htm", "", "", 3);
    // Done while browser is still alive, and ahead of the comparisons, since a failing QCOMPARE
    // returns from the function at once.
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(browser.opened, QList<QUrl>{QUrl("https://www.example.net/update/orvistan.htm")});
    QCOMPARE(failure, std::optional<QString>());
}

// With nothing on the desktop to take the address (the offscreen desktop opens none), the caller
// learns why instead of nothing happening.
void TestQtPlatform::shellSaysWhyNothingOpened() {
    QtPlatform platform;
    QWidget owner;
    const auto failure = platform.shellExecute(
        &owner, "Open", "https://www.example.net/update/orvistan.htm", "", "", 3);
    QVERIFY(failure.has_value());
    QVERIFY2(failure->contains("web"), qPrintable(*failure));
}

QTEST_MAIN(TestQtPlatform)
#include "tst_qtplatform.moc"
