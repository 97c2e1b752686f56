/*
 * Checks which paths droppedFiles takes from the data of a drop. A table row supplies URLs, plain
 * text and the expected list; paths() builds a QMimeData from the first two and compares the
 * result with the third, order included. A null pointer is tested apart from the table and must
 * give an empty list.
 */
#include "platform/filedrop.h"

#include <QMimeData>
#include <QUrl>
#include <QtTest>

using namespace orvistan;
using namespace orvistan::platform;

class TestFileDrop : public QObject {
    Q_OBJECT
private slots:
    void paths_data();
    void paths();
    void noData();
};

void TestFileDrop::paths_data() {
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one file") << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.exe")} << QString()
                              << QStringList{"/tmp/a.exe"};
    QTest::newRow("two files, first first")
        << QList<QUrl>{QUrl::fromLocalFile("/tmp/b.ico"), QUrl::fromLocalFile("/tmp/a.exe")}
        << QString() << QStringList{"/tmp/b.ico", "/tmp/a.exe"};
    QTest::newRow("web link is no file")
        << QList<QUrl>{QUrl("https://example.org/x.exe"), QUrl::fromLocalFile("/tmp/c.exe")}
        << QString() << QStringList{"/tmp/c.exe"};
    QTest::newRow("dragged text") << QList<QUrl>{} << QString("/tmp/a.exe") << QStringList{};
    QTest::newRow("name with spaces and non-ASCII")
        << QList<QUrl>{QUrl::fromLocalFile("/tmp/my prögram.exe")} << QString()
        << QStringList{"/tmp/my prögram.exe"};
}

void TestFileDrop::paths() {
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QMimeData data;
    // A row without URLs leaves the data with no URL list at all, so "dragged text" offers text
    // alone.
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    QCOMPARE(droppedFiles(&data), expected);
}

void TestFileDrop::noData() {
    QVERIFY(droppedFiles(nullptr).isEmpty());
}

QTEST_MAIN(TestFileDrop)
#include "tst_filedrop.moc"
