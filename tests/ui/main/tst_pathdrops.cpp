#include "ui/main/droprule.h"
#include "windowtest.h"

using namespace orvistan;
using namespace orvistan::platform;
using namespace orvistan::ui;
using namespace orvistan::test;

class TestPathDrops : public QObject {
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void dropOnField_data();
    void dropOnField();
    void dragWithoutFilesIsRefused();
    void dropSetsTheTextAlone();
};

// A null string in the last column stands for a refused drop.
void TestPathDrops::rule_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("taken");
    QTest::newRow("program") << QStringList{"/p/tool.exe"} << "EXE"
                             << "/p/tool.exe";
    QTest::newRow("ending in any case") << QStringList{"/p/TOOL.ExE"} << "EXE"
                                        << "/p/TOOL.ExE";
    // The last three characters are compared and not a true extension, so toolexe passes for EXE.
    QTest::newRow("no dot needed") << QStringList{"/p/toolexe"} << "EXE"
                                   << "/p/toolexe";
    QTest::newRow("wrong ending") << QStringList{"/p/tool.ico"} << "EXE" << QString();
    // The second file would fit, but it is never considered once the first has failed.
    QTest::newRow("first file only decides")
        << QStringList{"/p/a.ico", "/p/b.exe"} << "EXE" << QString();
    QTest::newRow("first of two taken") << QStringList{"/p/a.ico", "/p/b.ico"} << "ICO"
                                        << "/p/a.ico";
    // Two characters cannot hold a three-character ending, and the rule must say no without
    // reading past the start.
    QTest::newRow("shorter than three characters") << QStringList{"co"} << "ICO" << QString();
    QTest::newRow("no files") << QStringList{} << "EXE" << QString();
}

void TestPathDrops::rule() {
    QFETCH(QStringList, files);
    QFETCH(QString, ending);
    QFETCH(QString, taken);
    const auto accepted = acceptedDrop(files, ending);
    QCOMPARE(accepted.value_or(QString()), taken);
    // value_or alone would not tell a refusal from an accepted empty path, so the presence of a
    // value is checked as well.
    QCOMPARE(accepted.has_value(), !taken.isEmpty());
}

void TestPathDrops::dropOnField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    // These two fields take programs and the pair below takes icons, so each group gets the
    // other's file type as its refused row.
    for (const char* field : {"txtFilePath", "txtEndFile"}) {
        const QString f(field);
        // No row creates its file, so a drop has to be taken on its name alone. The field's name
        // goes into the tag to keep the rows apart.
        QTest::addRow("%s: .Exe", field) << f << QStringList{"/d/Tool.Exe"} << "/d/Tool.Exe";
        QTest::addRow("%s: .ico refused", field) << f << QStringList{"/d/new.ico"} << QString();
        QTest::addRow("%s: two files, first taken", field)
            << f << QStringList{"/d/one.exe", "/d/two.exe"} << "/d/one.exe";
        QTest::addRow("%s: two files, first refused", field)
            << f << QStringList{"/d/one.txt", "/d/two.exe"} << QString();
    }
    for (const char* field : {"txtIcon32Path", "txtIcon16Path"}) {
        const QString f(field);
        QTest::addRow("%s: .ICO", field) << f << QStringList{"/d/NEW.ICO"} << "/d/NEW.ICO";
        QTest::addRow("%s: .exe refused", field) << f << QStringList{"/d/tool.exe"} << QString();
        QTest::addRow("%s: two files, first taken", field)
            << f << QStringList{"/d/a.ico", "/d/b.ico"} << "/d/a.ico";
    }
}

void TestPathDrops::dropOnField() {
    QFETCH(QString, field);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    FakePlatform platform;
    frmMain window(platform);
    QList<QUrl> urls;
    for (const QString& file : files)
        urls.append(QUrl::fromLocalFile(file));
    // This is true for the refused rows as well: local files make the drag acceptable, and the
    // ending decides later whether the text changes.
    QVERIFY(dropFiles(control<QLineEdit>(window, field), urls));
    QCOMPARE(text(window, field), expected);
    // Only the field dropped on changes.
    for (const char* other : {"txtFilePath", "txtIcon32Path", "txtIcon16Path", "txtEndFile"}) {
        if (field != QLatin1String(other))
            QVERIFY2(text(window, other).isEmpty(), other);
    }
}

void TestPathDrops::dragWithoutFilesIsRefused() {
    FakePlatform platform;
    frmMain window(platform);
    auto* field = control<QLineEdit>(window, "txtFilePath");
    // The path travels as text with no URL, which is not a file drop even though its ending would
    // fit.
    QVERIFY(!dropFiles(field, {}, "/d/tool.exe"));
    // The ending fits here too, so the refusal comes from the URL not naming a local file.
    QVERIFY(!dropFiles(field, {QUrl("https://example.org/tool.exe")}));
    QCOMPARE(field->text(), QString());
}

void TestPathDrops::dropSetsTheTextAlone() {
    FakePlatform platform;
    frmMain window(platform);
    // Both pictures are copied before the drops, to be compared once the paths have changed.
    const QImage slot = box(window, "picIcon32")->image();
    const QImage view = box(window, "picOriginal")->image();
    QVERIFY(dropFiles(control<QLineEdit>(window, "txtIcon32Path"),
                      {QUrl::fromLocalFile("/d/new.ico")}));
    QVERIFY(
        dropFiles(control<QLineEdit>(window, "txtFilePath"), {QUrl::fromLocalFile("/d/tool.exe")}));
    QCOMPARE(text(window, "txtIcon32Path"), QString("/d/new.ico"));
    QCOMPARE(text(window, "txtFilePath"), QString("/d/tool.exe"));
    QCOMPARE(box(window, "picIcon32")->image(), slot);
    QCOMPARE(box(window, "picOriginal")->image(), view);
    // Choosing a program through the dialog fills these counters, but a drop leaves them at their
    // starting value.
    QCOMPARE(text(window, "txtCurrent"), QString("0"));
    QCOMPARE(text(window, "txtTotal"), QString("0"));
    // No icon is read at drop time, which is also why files that were never created can be used
    // here.
    QVERIFY(platform.extractCalls.isEmpty());
    QVERIFY(platform.dialogs.isEmpty());
}

QTEST_MAIN(TestPathDrops)
#include "tst_pathdrops.moc"
