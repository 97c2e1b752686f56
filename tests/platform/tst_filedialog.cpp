#include "platform/filedialog.h"
#include "platform/qtplatform.h"
#include "tempdir.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace orvistan;
using namespace orvistan::platform;

namespace {

// Runs `act` on the modal dialog once the platform has shown it. A dialog that `act` left open is
// cancelled a little later, so a failing case ends instead of waiting for a person.
void whenModal(const std::function<void(QFileDialog&)>& act) {
    // The timer cannot be a local object: the caller enters the dialog only after whenModal has
    // returned. It has no parent, so the handler below frees it.
    auto* poll = new QTimer;
    // 0 means act has not run, 1 and up counts ticks since it ran, and 1000 marks an unexpected
    // box, which makes the next tick that finds a file dialog on top cancel it.
    auto acted = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, acted] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (modal && !dialog) {
            // Something the dialog raised on top of itself (a question, a warning): report it and
            // close it, so the case fails with its words instead of waiting for a person.
            const auto* box = qobject_cast<QMessageBox*>(modal);
            qWarning("unexpected %s: %s", modal->metaObject()->className(),
                     qPrintable(box ? box->text() : modal->windowTitle()));
            // Queued, so that reject runs after this handler has returned to the event loop, and
            // called by name because modal is known only as a QWidget here.
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            *acted = 1000;
        } else if (*acted == 0 && dialog) {
            *acted = 1;
            act(*dialog);
        } else if (*acted != 0 && dialog && ++*acted > 200) {
            // The count starts at 1 and passes 200 after 200 more ticks with the dialog on top,
            // about two seconds at 10 ms a tick.
            dialog->reject();
        } else if (*acted != 0 && !modal) {
            // No modal widget is left and acted is no longer 0, so the dialog has come and gone.
            // Before it first appears acted is still 0 and the timer keeps polling.
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

} // namespace

// QtTest runs the private slots in the order declared. A slot ending in _data fills a table first,
// and the slot it is named after then runs once per row.
class TestFileDialog : public QObject {
    Q_OBJECT
private slots:
    void nameFilters_data();
    void nameFilters();
    void setsModeAndInitialSelection_data();
    void setsModeAndInitialSelection();
    void patternsMatchWithoutCase();
    void cancelGivesNothing_data();
    void cancelGivesNothing();
    void acceptGivesTheChosenPath();
    void saveTakesANewName();
};

void TestFileDialog::nameFilters_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("description already shows its pattern")
        << "WIN32 Executables (*.exe)|*.exe" << QStringList{"WIN32 Executables (*.exe)"};
    QTest::newRow("bare description gets its pattern")
        << "Programs|*.exe" << QStringList{"Programs (*.exe)"};
    QTest::newRow("several patterns, ';'-separated")
        << "Pictures|*.ico;*.bmp" << QStringList{"Pictures (*.ico *.bmp)"};
    QTest::newRow("description shows its ';'-separated patterns once")
        << "Pictures (*.png;*.svg;*.bmp)|*.png;*.svg;*.bmp"
        << QStringList{"Pictures (*.png *.svg *.bmp)"};
    QTest::newRow("two pairs") << "Icon Files (*.ico)|*.ico|All Files (*.*)|*.*"
                               << QStringList{"Icon Files (*.ico)", "All Files (*.*)"};
    QTest::newRow("other parentheses in the description")
        << "Icons (small)|*.ico" << QStringList{"Icons (small) (*.ico)"};
    QTest::newRow("trailing description without pattern dropped")
        << "Icons|*.ico|Orphan" << QStringList{"Icons (*.ico)"};
    QTest::newRow("pair with an empty pattern dropped")
        << "Nothing||Icons|*.ico" << QStringList{"Icons (*.ico)"};
    QTest::newRow("empty filter") << "" << QStringList{};
}

void TestFileDialog::nameFilters() {
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(qtNameFilters(filter), expected);
}

void TestFileDialog::setsModeAndInitialSelection_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void TestFileDialog::setsModeAndInitialSelection() {
    QFETCH(bool, save);
    test::TempDir dir;
    test::writeFile(dir / "last.exe", {1, 2, 3});
    const auto dialog = makeFileDialog(nullptr, save ? FileDialogMode::Save : FileDialogMode::Open,
                                       "EXE Files (*.exe)|*.exe", qPath(dir / "last.exe"));
    QCOMPARE(dialog->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(dialog->fileMode(), save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QCOMPARE(dialog->nameFilters(), QStringList{"EXE Files (*.exe)"});
    QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
             QFileInfo(qPath(dir.path())).canonicalFilePath());
    // value(0) gives an empty string for an empty list, so a missing selection ends as a failed
    // comparison and not as a bad access.
    QCOMPARE(dialog->selectedFiles().value(0).section('/', -1), QString("last.exe"));
}

// Three spellings of the extension must stay on offer. The file named just exe has no dot, so
// *.exe does not match it.
void TestFileDialog::patternsMatchWithoutCase() {
    test::TempDir dir;
    for (const char* name : {"HELLO.EXE", "lower.exe", "Mixed.ExE", "notes.txt", "exe"})
        test::writeFile(dir / name, {0});
    const auto dialog = makeFileDialog(nullptr, FileDialogMode::Open,
                                       "WIN32 Executables (*.exe)|*.exe", qPath(dir / "lower.exe"));
    // open() returns at once, so the model can be inspected while the dialog is up.
    dialog->open();
    // Relies on the dialog being made of Qt's own widgets, with its file model as a child object.
    auto* model = dialog->findChild<QFileSystemModel*>();
    QVERIFY(model != nullptr);
    const auto offered = [&] {
        QStringList names;
        const QModelIndex root = model->index(qPath(dir.path()));
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex item = model->index(row, 0, root);
            // An entry that the filter rejects may still be listed but disabled, so the flags
            // decide and not the row count.
            if (model->flags(item) & Qt::ItemIsEnabled)
                names.append(item.data().toString());
        }
        // The sort is case sensitive and puts capitals first, which gives the order HELLO.EXE,
        // Mixed.ExE, lower.exe expected below.
        names.sort();
        return names;
    };
    // The model reads the directory in the background, so the first answers may be short; the
    // comparison is retried while events are processed.
    QTRY_COMPARE(offered(), (QStringList{"HELLO.EXE", "Mixed.ExE", "lower.exe"}));
    dialog->reject();
}

void TestFileDialog::cancelGivesNothing_data() {
    setsModeAndInitialSelection_data();
}

void TestFileDialog::cancelGivesNothing() {
    QFETCH(bool, save);
    QtPlatform platform;
    whenModal([](QFileDialog& dialog) { dialog.reject(); });
    const auto chosen =
        platform.fileDialog(nullptr, save ? FileDialogMode::Save : FileDialogMode::Open,
                            "Icon Files (*.ico)|*.ico", QString());
    QVERIFY(!chosen.has_value());
}

void TestFileDialog::acceptGivesTheChosenPath() {
    test::TempDir dir;
    test::writeFile(dir / "Tool.ICO", {0});
    const QString wanted = qPath(dir / "Tool.ICO");
    QtPlatform platform;
    QString offered;
    whenModal([&](QFileDialog& dialog) {
        offered = dialog.selectedFiles().value(0);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so QFileDialog's own version still runs.
        static_cast<QDialog&>(dialog).accept();
    });
    // The previous choice is offered and taken as it stands.
    const auto chosen =
        platform.fileDialog(nullptr, FileDialogMode::Open, "Icon Files (*.ico)|*.ico", wanted);
    QCOMPARE(QFileInfo(offered).fileName(), QString("Tool.ICO"));
    QVERIFY(chosen.has_value());
    QCOMPARE(QFileInfo(*chosen).canonicalFilePath(), QFileInfo(wanted).canonicalFilePath());
}

void TestFileDialog::saveTakesANewName() {
    test::TempDir dir;
    test::writeFile(dir / "original.exe", {0});
    QtPlatform platform;
    whenModal([&](QFileDialog& dialog) {
        // Typed, as a person would. The offered file is unselected first: typing drops it only
        // while the name field has the focus, and whether it has depends on the window system.
        if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            for (auto* view : dialog.findChildren<QAbstractItemView*>())
                view->clearSelection();
            // With the old text selected, typing replaces original.exe instead of adding to it.
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("result.exe"));
        } else
            dialog.selectFile(qPath(dir / "result.exe"));
        static_cast<QDialog&>(dialog).accept();
    });
    const auto chosen = platform.fileDialog(nullptr, FileDialogMode::Save,
                                            "EXE Files (*.exe)|*.exe", qPath(dir / "original.exe"));
    QVERIFY(chosen.has_value());
    // result.exe is never written, and canonicalFilePath gives an empty string for a file that
    // does not exist. So the name and its directory are compared separately.
    QCOMPARE(QFileInfo(*chosen).fileName(), QString("result.exe"));
    QCOMPARE(QFileInfo(QFileInfo(*chosen).absolutePath()).canonicalFilePath(),
             QFileInfo(qPath(dir.path())).canonicalFilePath());
}

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"
