/*
 * Checks the message boxes of the platform layer in two ways. makeMessageBox returns a box that is
 * not run, so the effect of the style number on icon and window flags can be read from it
 * directly. messageBox and question return only once the box is dismissed, so their tests start a
 * timer first; its callback runs while the box is up, records what it shows and presses a button.
 */
#include "platform/messagebox.h"
#include "platform/qtplatform.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace orvistan;
using namespace orvistan::platform;

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void styles_data();
    void styles();
    void textIsShownAsItStands();
    void returnsWhenDismissed();
    void questionAnswersWithTheButtonPressed_data();
    void questionAnswersWithTheButtonPressed();
};

void TestMessageBox::styles_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<bool>("aboveEveryWindow");
    QTest::newRow("16 error") << 16 << QMessageBox::Critical << false;
    // Style numbers add up: 4160 is 4096 + 64, so this row expects both the icon of the 64 row and
    // the place above other windows of the 4096 row.
    QTest::newRow("4160 system-modal information") << 4160 << QMessageBox::Information << true;
    QTest::newRow("64 information, not system-modal") << 64 << QMessageBox::Information << false;
    QTest::newRow("48 exclamation") << 48 << QMessageBox::Warning << false;
    QTest::newRow("4096 alone: no icon, above all") << 4096 << QMessageBox::NoIcon << true;
}

void TestMessageBox::styles() {
    QFETCH(int, style);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(bool, aboveEveryWindow);
    QWidget owner;
    const auto box = makeMessageBox(&owner, "Invalid file paths.", style, "Orvistan!");
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->windowTitle(), QString("Orvistan!"));
    QCOMPARE(box->text(), QString("Invalid file paths."));
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QCOMPARE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), aboveEveryWindow);
    QCOMPARE(box->parentWidget(), &owner);
}

void TestMessageBox::textIsShownAsItStands() {
    const auto box = makeMessageBox(nullptr, "<b>a.exe</b>", 16, "Orvistan!");
    // Under Qt's automatic format the tags would be taken as markup and the name shown in bold
    // without them.
    QCOMPARE(box->textFormat(), Qt::PlainText);
}

void TestMessageBox::returnsWhenDismissed() {
    QtPlatform platform;
    QString seenText, seenTitle;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The timer can fire before the box is up. The cast then gives null and the next tick, 10
        // ms later, looks again.
        if (!box)
            return;
        // Stopped before the click, so that no later tick looks for a box again.
        poll->stop();
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    // Has to run before the call below, which blocks until the callback has clicked OK.
    poll->start(10);
    platform.messageBox(nullptr, "Steps...", 4160, "Orvistan! Help");
    QCOMPARE(seenText, QString("Steps..."));
    QCOMPARE(seenTitle, QString("Orvistan! Help"));
    QCOMPARE(seenIcon, QMessageBox::Information);
}

void TestMessageBox::questionAnswersWithTheButtonPressed_data() {
    QTest::addColumn<int>("pressed"); // 0 Enter, else the button
    QTest::addColumn<bool>("answer");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
    QTest::newRow("Enter takes the default, No") << 0 << false;
}

void TestMessageBox::questionAnswersWithTheButtonPressed() {
    QFETCH(int, pressed);
    QFETCH(bool, answer);
    QtPlatform platform;
    QMessageBox::StandardButtons seenButtons;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        seenButtons = box->standardButtons();
        seenIcon = box->icon();
        // The key goes to the box and not to a button, so the answer depends on which button is
        // the default.
        if (pressed == 0)
            QTest::keyClick(box, Qt::Key_Return);
        else
            box->button(static_cast<QMessageBox::StandardButton>(pressed))->click();
    });
    poll->start(10);
    QCOMPARE(platform.question(nullptr, "Grow?", "Orvistan!"), answer);
    QCOMPARE(seenButtons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(seenIcon, QMessageBox::Question);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
