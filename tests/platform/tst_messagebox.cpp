#include "platform/messagebox.h"
#include "platform/qtplatform.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace orvistan;

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void styles_data();
    void styles();
    void textIsShownAsItStands();
    void returnsWhenDismissed();
};

void TestMessageBox::styles_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<bool>("aboveEveryWindow");
    QTest::newRow("16 error") << 16 << QMessageBox::Critical << false;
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
    QCOMPARE(box->textFormat(), Qt::PlainText);
}

void TestMessageBox::returnsWhenDismissed() {
    QtPlatform platform;
    QString seenText, seenTitle;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    poll->start(10);
    platform.messageBox(nullptr, "Steps...", 4160, "Orvistan! Help");
    QCOMPARE(seenText, QString("Steps..."));
    QCOMPARE(seenTitle, QString("Orvistan! Help"));
    QCOMPARE(seenIcon, QMessageBox::Information);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
