#include "iconfilecases.h"
#include "tempdir.h"
#include "ui/main/helptext.h"
#include "windowtest.h"

#include <array>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolBar>
#include <QUrl>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvistan;
using namespace orvistan::platform;
using namespace orvistan::ui;
using namespace orvistan::test;

namespace {

// Opaque ARGB values, one plain colour per image, so a single pixel tells which image is in a box
// or a program.
constexpr std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF,
                        yellow = 0xFFFFFF00;

// Chooses the original, both icon files and the result through the toolbar's own dialogs.
void chooseEveryFile(FakePlatform& platform, frmMain& window,
                     const std::array<std::filesystem::path, 4>& files) {
    // The queued paths and the buttons below follow the same order: original, 32x32, 16x16,
    // result. Each dialog takes the next answer, so a swap would put a path into the wrong field.
    for (const auto& file : files)
        platform.dialogAnswers.emplace_back(qPath(file));
    for (const char* key : {"Original File", "32x32 Icon File", "16x16 Icon File", "Result File"})
        clickTool(window, key);
}

// Reads the middle of the box, which is far from any edge. The box is expected to be as large as
// its image, or the point would miss the picture's centre.
QRgb centre(const PictureBox* box) {
    return box->image().pixel(box->width() / 2, box->height() / 2);
}

// What a command did that a user can see: the dialogs it asked, the fields it set, the message
// boxes it showed (title and first line), and whether it opened the preview.
QStringList effects(const FakePlatform& platform, const frmMain& window) {
    // The list is grouped by kind and not by time: dialogs, then fields, then messages, then the
    // preview. Expected lists must be written in that order.
    QStringList seen;
    for (const auto& dialog : platform.dialogs)
        seen << (dialog.mode == FileDialogMode::Save ? "save " : "open ") + dialog.filter;
    for (const char* field : {"txtFilePath", "txtIcon32Path", "txtIcon16Path", "txtEndFile"})
        if (!text(window, field).isEmpty())
            seen << QString("sets ") + field;
    // Only the first line of a message is kept, since the help text runs over many lines.
    for (const auto& message : platform.messages)
        seen << "says " + message.title + ": " + message.text.section('\n', 0, 0);
    // The preview window may not exist yet, so the pointer is tested before its visibility.
    if (window.previewWindow() && window.previewWindow()->isVisible())
        seen << "previews";
    return seen;
}

// Counts the times a file named `name` appears in a folder, by creation or by a rename over it:
// each is one landing of a result.
class Landings {
public:
    // Must be built before the command runs, because inotify reports only what happens after the
    // watch is added.
    Landings(const std::filesystem::path& folder, std::string name) : m_name(std::move(name)) {
        // Non-blocking, so that count() can read until the queue is empty and then return instead
        // of waiting for another event.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_CREATE reports a file made under its final name, IN_MOVED_TO one that was renamed
        // into the folder. A file that replaces the result by a rename therefore counts once,
        // while a temporary file is left out by its different name.
        if (m_fd < 0 || inotify_add_watch(m_fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            qFatal("inotify is not available");
    }
    // The object owns the descriptor; a copy would close it a second time.
    Landings(const Landings&) = delete;
    Landings& operator=(const Landings&) = delete;
    // Closing the descriptor also removes the watch.
    ~Landings() { ::close(m_fd); }

    // Collects the events that have arrived so far and adds them to the running total, so a second
    // call gives the earlier landings plus the new ones.
    int count() {
        // The events are read in place through a cast, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            // With a non-blocking descriptor an empty queue makes read return -1, which is the
            // normal end of the loop.
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event without a name has len 0 and nothing to compare. The name is filled up
                // with zero bytes, so it is compared as a C string and not by len.
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                // Events vary in length: each is the fixed header plus len bytes, and len already
                // includes the padding of the name. One read can deliver several of them.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    int m_fd = -1;
    // Kept between calls and never set back.
    int m_count = 0;
    std::string m_name;
};

} // namespace

class TestToolbarCommands : public QObject {
    Q_OBJECT
private slots:
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void originalFileShowsTheFirstIcon();
    void iconFileSetsPictureAndPath_data();
    void iconFileSetsPictureAndPath();
    void iconFileThatIsNoIconClearsTheThumbnail();
    void iconFilesGiveTheCommandLinesMessages_data();
    void iconFilesGiveTheCommandLinesMessages();
    void writeFileReportsAProgramThatIsNoFile();
    void writeFileSaysWhenItKeptAnInstallerStarting();
    void resultFileAsksWhereToSave();
    void lastPathCarriesOver();
    void keysMatchWithoutCase();
    void help();
    void writeFile_data();
    void writeFile();
    void writeFileWithNothingChosen();
    void everyCommandRunsItsHandler_data();
    void everyCommandRunsItsHandler();
    void bothSizesLandOnce_data();
    void bothSizesLandOnce();
    void jobTakesNoInputUntilItEnds();
    void longJobCanBeStopped_data();
    void longJobCanBeStopped();
    void failedLandingLeavesTheSecondStepNoProgram();
};

// The filters are part of what is checked: each is a list of label and pattern pairs parted by
// bars, and both icon buttons offer the same one. Only the result is asked for with a save dialog.
void TestToolbarCommands::cancelledDialogChangesNothing_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("save");
    QTest::newRow("Original File") << "Original File"
                                   << "WIN32 Executables (*.exe)|*.exe" << false;
    QTest::newRow("32x32 Icon File")
        << "32x32 Icon File"
        << "Icon Files (*.ico)|*.ico|Pictures (*.png;*.svg;*.bmp)|*.png;*.svg;*.bmp" << false;
    QTest::newRow("16x16 Icon File")
        << "16x16 Icon File"
        << "Icon Files (*.ico)|*.ico|Pictures (*.png;*.svg;*.bmp)|*.png;*.svg;*.bmp" << false;
    QTest::newRow("Result File") << "Result File"
                                 << "EXE Files (*.exe)|*.exe" << true;
}

void TestToolbarCommands::cancelledDialogChangesNothing() {
    QFETCH(QString, key);
    QFETCH(QString, filter);
    QFETCH(bool, save);
    FakePlatform platform;
    frmMain window(platform);
    // The pictures are taken before the click, so the test does not depend on what the window
    // shows at the start.
    const QImage original = box(window, "picOriginal")->image();
    const QImage slot32 = box(window, "picIcon32")->image();
    const QImage slot16 = box(window, "picIcon16")->image();
    // An answer without a value plays the user pressing Cancel.
    platform.dialogAnswers.push_back(std::nullopt);

    clickTool(window, key);

    QCOMPARE(platform.dialogs.size(), 1);
    QCOMPARE(platform.dialogs[0].filter, filter);
    QCOMPARE(platform.dialogs[0].mode, save ? FileDialogMode::Save : FileDialogMode::Open);
    for (const char* field : {"txtFilePath", "txtIcon32Path", "txtIcon16Path", "txtEndFile"})
        QVERIFY2(text(window, field).isEmpty(), field);
    // The icon counter must stay at 0 of 0, as no program has been opened.
    QCOMPARE(text(window, "txtCurrent"), QString("0"));
    QCOMPARE(text(window, "txtTotal"), QString("0"));
    QCOMPARE(box(window, "picOriginal")->image(), original);
    QCOMPARE(box(window, "picIcon32")->image(), slot32);
    QCOMPARE(box(window, "picIcon16")->image(), slot16);
    // No extraction call may have been made: a cancelled dialog must not lead to reading a
    // program, not even the one chosen before.
    QVERIFY(platform.extractCalls.isEmpty());
    QVERIFY(platform.messages.isEmpty());
}

void TestToolbarCommands::originalFileShowsTheFirstIcon() {
    FakePlatform platform;
    QImage first(32, 32, QImage::Format_ARGB32);
    first.fill(QColor::fromRgba(green));
    QImage second = first;
    second.fill(QColor::fromRgba(red));
    // The path need not exist on disk; the fake platform gives these two images for it. Their
    // different colours show which one the window displays.
    platform.icons["/programs/tool.exe"] = {first, second};
    platform.dialogAnswers.push_back("/programs/tool.exe");
    frmMain window(platform);

    clickTool(window, "Original File");

    QCOMPARE(text(window, "txtFilePath"), QString("/programs/tool.exe"));
    QCOMPARE(text(window, "txtCurrent"), QString("1"));
    QCOMPARE(text(window, "txtTotal"), QString("2"));
    // The program is asked twice: first with index -1, which here brings the number of icons, 2,
    // and then with index 0 for the first image. The counter shown to the user starts at 1, so
    // index 0 appears as 1 of 2.
    QCOMPARE(platform.extractCalls, (QList<std::pair<QString, int>>{{"/programs/tool.exe", -1},
                                                                    {"/programs/tool.exe", 0}}));
    QCOMPARE(centre(box(window, "picOriginal")), green);
    QCOMPARE(box(window, "picOriginal")->size(), QSize(32, 32));
}

void TestToolbarCommands::iconFileSetsPictureAndPath_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("side");
    QTest::newRow("32x32") << "32x32 Icon File"
                           << "picIcon32"
                           << "txtIcon32Path" << 32;
    QTest::newRow("16x16") << "16x16 Icon File"
                           << "picIcon16"
                           << "txtIcon16Path" << 16;
}

// Chooses two files one after the other, because a button that works once could still fail to
// replace the picture and path it set before.
void TestToolbarCommands::iconFileSetsPictureAndPath() {
    QFETCH(QString, key);
    QFETCH(QString, slot);
    QFETCH(QString, field);
    QFETCH(int, side);
    const auto size = static_cast<std::uint32_t>(side);
    TempDir dir;
    // The icons are made in the exact size of the slot, 32 or 16, and in plain colours, so the
    // middle pixel alone identifies the file.
    writeBytes(dir / "blue.ico", icoFile({dibImage(size, size, 4, solid(size, blue))}));
    writeBytes(dir / "yellow.ico", icoFile({dibImage(size, size, 4, solid(size, yellow))}));
    FakePlatform platform;
    platform.dialogAnswers = {qPath(dir / "blue.ico"), qPath(dir / "yellow.ico")};
    frmMain window(platform);

    clickTool(window, key);
    QCOMPARE(text(window, field), qPath(dir / "blue.ico"));
    QCOMPARE(centre(box(window, slot)), blue);
    QCOMPARE(box(window, slot)->picture().type, PictureType::Icon);

    clickTool(window, key);
    QCOMPARE(text(window, field), qPath(dir / "yellow.ico"));
    QCOMPARE(centre(box(window, slot)), yellow);
    // The second choice must not change the size of the box either.
    QCOMPARE(box(window, slot)->size(), QSize(side, side));
}

// The slot keeps its picture for the write's slot test, but shows nothing of it and says why,
// so the old thumbnail does not pass for the file just chosen; a readable one afterwards shows
// again and the reason goes.
void TestToolbarCommands::iconFileThatIsNoIconClearsTheThumbnail() {
    TempDir dir;
    writeBytes(dir / "notes.ico", Bytes{'n', 'o', 't', 'e', 's'});
    writeBytes(dir / "blue.ico", icoFile({dibImage(32, 32, 4, solid(32, blue))}));
    FakePlatform platform;
    platform.dialogAnswers = {qPath(dir / "notes.ico"), qPath(dir / "missing.png"),
                              qPath(dir / "blue.ico")};
    frmMain window(platform);
    const QImage before = box(window, "picIcon32")->image();

    clickTool(window, "32x32 Icon File");

    QCOMPARE(text(window, "txtIcon32Path"), qPath(dir / "notes.ico"));
    QVERIFY(box(window, "picIcon32")->image() != before);
    QCOMPARE(box(window, "picIcon32")->image().pixel(16, 16),
             box(window, "picIcon32")->image().pixel(0, 0));
    QCOMPARE(box(window, "picIcon32")->picture().type, PictureType::Icon);
    QVERIFY(platform.messages.isEmpty());
    QVERIFY2(window.statusText().contains("notes.ico cannot be read as a picture"),
             qPrintable(window.statusText()));
    QCOMPARE(box(window, "picIcon32")->toolTip(), window.statusText());

    clickTool(window, "32x32 Icon File");
    QVERIFY2(window.statusText().contains("missing.png cannot be read as a picture: No such file"),
             qPrintable(window.statusText()));

    clickTool(window, "32x32 Icon File");
    QVERIFY(box(window, "picIcon32")->toolTip().isEmpty());
    QCOMPARE(centre(box(window, "picIcon32")), blue);
}

void TestToolbarCommands::resultFileAsksWhereToSave() {
    FakePlatform platform;
    platform.dialogAnswers = {"/out/new.exe"};
    frmMain window(platform);
    clickTool(window, "Result File");
    QCOMPARE(text(window, "txtEndFile"), QString("/out/new.exe"));
    QCOMPARE(platform.dialogs[0].mode, FileDialogMode::Save);
    // The result is a path to write to, so choosing it must not try to show icons from it.
    QVERIFY(platform.extractCalls.isEmpty());
}

void TestToolbarCommands::lastPathCarriesOver() {
    FakePlatform platform;
    // One answer per dialog: a program, a cancel and an icon file. The fourth dialog has no answer
    // queued, as only the name it starts with is of interest.
    platform.dialogAnswers = {"/a/tool.exe", std::nullopt, "/b/new.ico"};
    frmMain window(platform);
    clickTool(window, "Original File");
    clickTool(window, "32x32 Icon File"); // cancelled: the last path stays
    clickTool(window, "16x16 Icon File");
    clickTool(window, "Result File");
    QCOMPARE(platform.dialogs.size(), 4);
    QCOMPARE(platform.dialogs[0].fileName, QString());
    // Each dialog starts with the last path that was accepted, whichever button it came from. The
    // cancel in the second dialog leaves /a/tool.exe for the third, and the icon chosen there is
    // then offered to the fourth.
    QCOMPARE(platform.dialogs[1].fileName, QString("/a/tool.exe"));
    QCOMPARE(platform.dialogs[2].fileName, QString("/a/tool.exe"));
    QCOMPARE(platform.dialogs[3].fileName, QString("/b/new.ico"));
    QCOMPARE(text(window, "txtIcon32Path"), QString());
    QCOMPARE(text(window, "txtIcon16Path"), QString("/b/new.ico"));
}

void TestToolbarCommands::keysMatchWithoutCase() {
    FakePlatform platform;
    frmMain window(platform);
    // The handler is called directly, so the key can be spelled in a way that no button would
    // send.
    window.tbrIcon_ButtonClick("rESULT fILE");
    QCOMPARE(platform.dialogs.size(), 1);
    QCOMPARE(platform.dialogs[0].mode, FileDialogMode::Save);
    window.tbrIcon_ButtonClick("hElP");
    QCOMPARE(platform.messages.size(), 1);
    // None of these three keys may do anything: the counts of dialogs and messages below must be
    // the same as before them.
    window.tbrIcon_ButtonClick("About");
    window.tbrIcon_ButtonClick("No Such Button");
    window.tbrIcon_ButtonClick(QString());
    QCOMPARE(platform.dialogs.size(), 1);
    QCOMPARE(platform.messages.size(), 1);
    QVERIFY(platform.shellCalls.isEmpty());
}

void TestToolbarCommands::help() {
    FakePlatform platform;
    frmMain window(platform);
    clickTool(window, "Help");
    QCOMPARE(platform.messages.size(), 1);
    // The message box and the window's help field must both show the text of helpText(), so
    // neither can drift from the other.
    QCOMPARE(platform.messages[0].text, control<QPlainTextEdit>(window, "txtHelp")->toPlainText());
    QCOMPARE(platform.messages[0].text, helpText());
    QCOMPARE(platform.messages[0].style, 4160);
    QCOMPARE(platform.messages[0].title, QString("Orvistan! Help"));
    // Words the help must not lose, among them two keyboard shortcuts. The topic is also the
    // failure text, so a missing one is named.
    for (const char* topic : {"Last Operation", "16-colour", "32x32", "16x16", "length",
                              "Repaint All Sizes", "Preview", "Ctrl+W", "F1"})
        QVERIFY2(helpText().contains(topic), topic);
}

// Programs are put together from plain filler and icon blocks, so the expected result is the same
// list with some blocks exchanged. An empty expected result means that no file may be written.
void TestToolbarCommands::writeFile_data() {
    QTest::addColumn<bool>("replace32");
    QTest::addColumn<bool>("replace16");
    QTest::addColumn<QString>("language");
    QTest::addColumn<Bytes>("program");
    QTest::addColumn<Bytes>("expected");
    QTest::addColumn<QStringList>("messages");

    // The two old 32x32 blocks differ in colour, which shows whether the first or the last of them
    // was replaced.
    const Bytes old32 = image32(red).bytes, old32b = image32(yellow).bytes;
    const Bytes old16 = image16(red).bytes;
    const Bytes new32 = image32(blue).bytes, new16 = image16(green).bytes;
    // Fillers of 100, 37 and 64 bytes with values of their own move the blocks to uneven places
    // and make any shifted byte visible.
    const Bytes a = filler(100, 0xAA), b = filler(37, 0xBB), c = filler(64, 0xCC);

    QTest::newRow("both boxes, C++") << true << true << "C++" << concat({a, old32, b, old16, c})
                                     << concat({a, new32, b, new16, c}) << QStringList{};
    // The chosen operation decides which block counts: with Delphi the second 32x32 block changes
    // and the first one stays red.
    QTest::newRow("both boxes, Delphi replaces the last 32x32 block")
        << true << true << "Delphi" << concat({a, old32, b, old32b, c, old16, a})
        << concat({a, old32, b, new32, c, new16, a}) << QStringList{};
    // With the 32x32 box off there is no first step whose output could be read, so the 16x16 step
    // works from the original.
    QTest::newRow("only 16x16, into the original")
        << false << true << "Visual Basic" << concat({a, old32, b, old16, c})
        << concat({a, old32, b, new16, c}) << QStringList{};
    // Here the first block is wanted, and it sits at offset 0, the very start of the file.
    QTest::newRow("only 32x32, ASPack takes the first")
        << true << false << "ASPack" << concat({old32, b, old32b, c})
        << concat({new32, b, old32b, c}) << QStringList{};
    // Without an operation each of the two steps fails for itself, which gives the same message
    // twice and no result.
    QTest::newRow("no last operation chosen")
        << true << true << "" << concat({a, old32, b, old16, c}) << Bytes{}
        << QStringList{"Invalid program file.", "Invalid program file."};
    // A failing 16x16 step does not undo the 32x32 one: the result is written with the new 32x32
    // block and one message is shown.
    QTest::newRow("program without a 16x16 block")
        << true << true << "NeoLite" << concat({a, old32, b}) << concat({a, new32, b})
        << QStringList{"Invalid program file."};
}

// The whole job through the window: choose every file in the dialogs, pick the last operation,
// press "Write File", and compare the result's bytes.
void TestToolbarCommands::writeFile() {
    QFETCH(bool, replace32);
    QFETCH(bool, replace16);
    QFETCH(QString, language);
    QFETCH(Bytes, program);
    QFETCH(Bytes, expected);
    QFETCH(QStringList, messages);
    TempDir temp;
    // Paths travel from the fields to the file routines in the file system's encoding.
    const std::filesystem::path dir = temp / "Programme für Ölmühlen";
    std::filesystem::create_directory(dir);
    writeBytes(dir / "original.exe", program);
    writeBytes(dir / "new32.ico", icoFile({image32(blue)}));
    writeBytes(dir / "new16.ico", icoFile({image16(green)}));
    FakePlatform platform;
    frmMain window(platform);
    chooseEveryFile(
        platform, window,
        {dir / "original.exe", dir / "new32.ico", dir / "new16.ico", dir / "result.exe"});
    // Box 0 switches the 32x32 step and box 1 the 16x16 step.
    control<QCheckBox>(window, "chkReplace(0)")->setChecked(replace32);
    control<QCheckBox>(window, "chkReplace(1)")->setChecked(replace16);
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText(language));

    clickTool(window, "Write File");

    QStringList shown;
    for (const auto& message : platform.messages) {
        // Texts are collected and compared as a list, so the number and order of messages count as
        // well; style and title are the same for each of these errors.
        shown.append(message.text);
        QCOMPARE(message.style, 16);
        QCOMPARE(message.title, QString("Orvistan!"));
    }
    QCOMPARE(shown, messages);
    if (expected.empty()) {
        QVERIFY(!std::filesystem::exists(dir / "result.exe"));
    } else {
        const Bytes result = readFile(dir / "result.exe");
        // Blocks are exchanged in place, so the length stays. It is checked first because it gives
        // a clearer failure than the comparison of bytes.
        QCOMPARE(result.size(), program.size());
        QVERIFY(result == expected);
    }
    // Whatever the outcome, the original must still hold its old bytes.
    QVERIFY(readFile(dir / "original.exe") == program);
}

void TestToolbarCommands::iconFilesGiveTheCommandLinesMessages_data() {
    QTest::addColumn<int>("index");
    const auto cases = iconFileCases();
    // Only the index goes into the row; the test looks the case up in the table again.
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << static_cast<int>(i);
}

// The same table of icon files runs through orvistan-cli's write (tests/cli): both must give the
// same message for the same file.
void TestToolbarCommands::iconFilesGiveTheCommandLinesMessages() {
    QFETCH(int, index);
    // Taken by value, so the case does not depend on how long the returned table lives.
    const IconFileCase icon = iconFileCases()[static_cast<std::size_t>(index)];
    TempDir dir;
    // The program has one 32x32 block and no 16x16 one, which is why the second box is switched
    // off below. Any message then comes from the icon file.
    writeBytes(dir / "original.exe", concat({filler(512, 0x4D), block32(0xA1), filler(64, 0)}));
    // A case without bytes stands for an icon file that does not exist, though its path is still
    // chosen.
    if (icon.bytes)
        writeBytes(dir / "icon.ico", *icon.bytes);
    FakePlatform platform;
    // Three answers are enough, because the 16x16 button is not pressed in this test.
    platform.dialogAnswers = {qPath(dir / "original.exe"), qPath(dir / "icon.ico"),
                              qPath(dir / "result.exe")};
    frmMain window(platform);
    clickTool(window, "Original File");
    clickTool(window, "32x32 Icon File");
    clickTool(window, "Result File");
    control<QCheckBox>(window, "chkReplace(1)")->setChecked(false);
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText("C++"));

    clickTool(window, "Write File");

    QStringList shown;
    for (const auto& message : platform.messages)
        shown.append(message.text);
    // An empty message in the table means that the icon is accepted, so a result must exist;
    // otherwise nothing may be written.
    if (icon.message.empty()) {
        QCOMPARE(shown, QStringList{});
        QVERIFY(std::filesystem::exists(dir / "result.exe"));
    } else {
        QCOMPARE(shown, QStringList{QString::fromStdString(icon.message)});
        QVERIFY(!std::filesystem::exists(dir / "result.exe"));
    }
}

// A failure that is no input message still ends in the program's message box, naming the file and
// the reason: here a program path that names a FIFO, which is refused rather than read (reading it
// would wait for ever).
void TestToolbarCommands::writeFileReportsAProgramThatIsNoFile() {
    TempDir dir;
    const auto fifo = dir / "pipe.exe";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    writeBytes(dir / "icon.ico", icoFile({block32(1)}));
    FakePlatform platform;
    // The original is missing from the answers because its path comes by a drop on the field.
    platform.dialogAnswers = {qPath(dir / "icon.ico"), qPath(dir / "result.exe")};
    frmMain window(platform);
    // The drop must be accepted, or the path would be empty and the job would end with another
    // message.
    QVERIFY(
        dropFiles(control<QLineEdit>(window, "txtFilePath"), {QUrl::fromLocalFile(qPath(fifo))}));
    clickTool(window, "32x32 Icon File");
    clickTool(window, "Result File");
    control<QCheckBox>(window, "chkReplace(1)")->setChecked(false);
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText("C++"));

    clickTool(window, "Write File");

    QCOMPARE(platform.messages.size(), 1);
    // The reason follows on a line of its own and comes from the system, so only the part before
    // it is compared.
    QVERIFY(platform.messages[0].text.startsWith("Cannot read file " + qPath(fifo) + ":\n"));
    QCOMPARE(platform.messages[0].style, 16);
    QCOMPARE(platform.messages[0].title, QString("Orvistan!"));
    QVERIFY(!std::filesystem::exists(dir / "result.exe"));
}

// Write File is silent on success, but for an installer whose own check it had to recompute: that
// is said once, in an information box, and the installer still passes its check.
void TestToolbarCommands::writeFileSaysWhenItKeptAnInstallerStarting() {
    TempDir dir;
    PeBuilder builder;
    builder.addIconGroup(1, {image32(red), image16(green)});
    NsisLayout layout;
    layout.data = Bytes(5000, 0x5A);
    // Wraps a program that has both icon blocks into an installer with 5000 bytes of data. It also
    // says where the CRC is stored, which the check at the end needs.
    const auto installer = nsisInstaller(builder.build(), layout);
    writeBytes(dir / "setup.exe", installer.bytes);
    writeBytes(dir / "new32.ico", icoFile({image32(blue)}));
    writeBytes(dir / "new16.ico", icoFile({image16(yellow)}));
    FakePlatform platform;
    frmMain window(platform);
    chooseEveryFile(platform, window,
                    {dir / "setup.exe", dir / "new32.ico", dir / "new16.ico", dir / "result.exe"});
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText("C++"));

    clickTool(window, "Write File");

    QCOMPARE(platform.messages.size(), 1);
    QCOMPARE(platform.messages[0].style, 4160);
    QCOMPARE(platform.messages[0].text, QString("NSIS installer: its integrity CRC was recomputed, "
                                                "so it still passes its own check."));
    const Bytes result = readFile(dir / "result.exe");
    // The CRC is written over the old one, so the installer does not grow.
    QCOMPARE(result.size(), installer.bytes.size());
    const auto at = static_cast<std::size_t>(installer.crcOffset);
    // The CRC is stored with its lowest byte first: the bytes 78 56 34 12 make 0x12345678.
    const std::uint32_t stored = static_cast<std::uint32_t>(
        result[at] | result[at + 1] << 8 | result[at + 2] << 16 | result[at + 3] << 24);
    // The sum runs from byte 512 up to the stored CRC: with the CRC at offset 9000 it covers 8488
    // bytes. Calculating it again here shows that the stored value fits the new icon bytes.
    QCOMPARE(stored, crc32(result.data() + 512, at - 512));
}

void TestToolbarCommands::writeFileWithNothingChosen() {
    FakePlatform platform;
    frmMain window(platform);
    clickTool(window, "Write File");
    // One message for each size, since both steps run and each one finds its paths missing.
    QCOMPARE(platform.messages.size(), 2);
    for (const auto& message : platform.messages) {
        QCOMPARE(message.text, QString("Invalid file paths."));
        QCOMPARE(message.style, 16);
        QCOMPARE(message.title, QString("Orvistan!"));
    }
}

void TestToolbarCommands::everyCommandRunsItsHandler_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QStringList>("expected");
    const QString icons =
        "open Icon Files (*.ico)|*.ico|Pictures (*.png;*.svg;*.bmp)|*.png;*.svg;*.bmp";
    // What each command does with nothing chosen and every dialog answered with a path.
    const QMap<QString, QStringList> expected = {
        {"Original File", {"open WIN32 Executables (*.exe)|*.exe", "sets txtFilePath"}},
        {"32x32 Icon File", {icons, "sets txtIcon32Path"}},
        {"16x16 Icon File", {icons, "sets txtIcon16Path"}},
        {"Result File", {"save EXE Files (*.exe)|*.exe", "sets txtEndFile"}},
        {"Write File",
         {"says Orvistan!: Invalid file paths.", "says Orvistan!: Invalid file paths."}},
        {"Repaint All Sizes", {"says Orvistan!: Invalid file paths."}},
        {"Preview", {"previews"}},
        {"Help", {"says Orvistan! Help: " + helpText().section('\n', 0, 0)}},
    };
    // Counts the commands met, for the comparison after the loop.
    int commands = 0;
    for (const auto& command : frmMain::toolCommands()) {
        // Entries of the table without a handler have nothing to run and are passed over.
        if (!command.run)
            continue;
        ++commands;
        const QString key = QString::fromLatin1(command.key);
        // A command added to the table without an expectation here fails the test instead of going
        // unchecked.
        if (!expected.contains(key))
            QFAIL(qPrintable("no expectation for the command " + key));
        QTest::newRow(command.key)
            << key << QString::fromLatin1(command.shortcut) << expected.value(key);
    }
    // The other direction: an expectation whose command has left the table makes the counts
    // differ.
    QCOMPARE(commands, expected.size());
}

// The walk covers every command of the table: by its toolbar button, by its key in another case
// and by its keyboard shortcut, each running the same handler once; the tool tip names the
// shortcut.
void TestToolbarCommands::everyCommandRunsItsHandler() {
    QFETCH(QString, key);
    QFETCH(QString, shortcut);
    QFETCH(QStringList, expected);
    // Every way gets a platform and a window of its own, so the effects of one cannot be counted
    // for the next.
    for (const char* how : {"button", "key", "shortcut"}) {
        FakePlatform platform;
        // One answer is enough, as no command opens more than one dialog.
        platform.dialogAnswers = {"/chosen/file"};
        frmMain window(platform);
        const QString way(how);
        if (way == "button") {
            clickTool(window, key);
        } else if (way == "key") {
            // The call may only start a job, so its end has to be awaited before the effects are
            // read.
            window.tbrIcon_ButtonClick(key.toLower());
            waitForJob(window);
        } else {
            window.show();
            window.activateWindow();
            // Shortcuts reach only the active window, so the keys must not be sent before it is
            // active.
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keySequence(&window, QKeySequence(shortcut));
            waitForJob(window);
        }
        QCOMPARE(effects(platform, window), expected);
    }
    FakePlatform platform;
    frmMain window(platform);
    // The shortcut is written in the platform's own form, the same way the expected text is made
    // here.
    QCOMPARE(toolButton(window, key)->toolTip(),
             key + " (" + QKeySequence(shortcut).toString(QKeySequence::NativeText) + ")");
}

// Each row gives the state of the two icon files, the number of times the result may appear, which
// blocks are new in it and the messages shown.
void TestToolbarCommands::bothSizesLandOnce_data() {
    QTest::addColumn<bool>("good32");
    QTest::addColumn<bool>("good16");
    QTest::addColumn<int>("landings");
    QTest::addColumn<bool>("new32");
    QTest::addColumn<bool>("new16");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("both pass: one replace holds both")
        << true << true << 1 << true << true << QStringList{};
    // The first step's change is kept, and the result still appears just once, not once for each
    // step.
    QTest::newRow("16x16 refused: the 32x32 change lands alone, once")
        << true << false << 1 << true << false << QStringList{"Invalid icon file."};
    // With the 32x32 step refused there is no result for the 16x16 step to read, so its own good
    // icon file does not help and it reports the program as invalid.
    QTest::newRow("32x32 refused: nothing lands")
        << false << true << 0 << false << false
        << QStringList{"Invalid icon file.", "Invalid program file."};
}

void TestToolbarCommands::bothSizesLandOnce() {
    QFETCH(bool, good32);
    QFETCH(bool, good16);
    QFETCH(int, landings);
    QFETCH(bool, new32);
    QFETCH(bool, new16);
    QFETCH(QStringList, messages);
    TempDir dir;
    const Bytes a = filler(300, 0xAA), b = filler(41, 0xBB);
    const Bytes old32 = image32(red).bytes, old16 = image16(red).bytes;
    const Bytes put32 = image32(blue).bytes, put16 = image16(green).bytes;
    writeBytes(dir / "original.exe", concat({a, old32, b, old16, a}));
    // The bad file is a well-formed icon of the other size, so it is refused for its size and not
    // for being broken.
    writeBytes(dir / "new32.ico", good32 ? icoFile({image32(blue)}) : icoFile({image16(blue)}));
    writeBytes(dir / "new16.ico", good16 ? icoFile({image16(green)}) : icoFile({image32(green)}));
    FakePlatform platform;
    frmMain window(platform);
    chooseEveryFile(
        platform, window,
        {dir / "original.exe", dir / "new32.ico", dir / "new16.ico", dir / "result.exe"});
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText("C++"));
    // The watch starts after all input files are written and just before the job.
    Landings landed(dir.path(), "result.exe");

    clickTool(window, "Write File");

    QStringList shown;
    for (const auto& message : platform.messages)
        shown << message.text;
    QCOMPARE(shown, messages);
    // All events are already queued when the job has ended, so a single count is enough.
    QCOMPARE(landed.count(), landings);
    if (landings == 0) {
        QVERIFY(!std::filesystem::exists(dir / "result.exe"));
        return;
    }
    // The expected bytes follow from the two flags: with new32 true and new16 false only the first
    // block is exchanged.
    QVERIFY(readFile(dir / "result.exe") ==
            concat({a, new32 ? put32 : old32, b, new16 ? put16 : old16, a}));
}

// While Write File works, the window shows the busy cursor and its commands are off: a click on
// Help, a shortcut, an arrow click or a drop made meanwhile is dropped, and nothing of it runs
// once the job has ended. Everything here happens before the job can end, since its end is
// handed to the window thread's event loop.
void TestToolbarCommands::jobTakesNoInputUntilItEnds() {
    TempDir dir;
    writeBytes(dir / "original.exe",
               concat({filler(100, 1), image32(red).bytes, filler(9, 2), image16(red).bytes}));
    // Large enough that the job is still working should a simulated click handle events.
    std::filesystem::resize_file(dir / "original.exe", 64u << 20);
    writeBytes(dir / "new32.ico", icoFile({image32(blue)}));
    writeBytes(dir / "new16.ico", icoFile({image16(green)}));
    FakePlatform platform;
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::green);
    platform.icons[qPath(dir / "original.exe")] = {icon, icon};
    frmMain window(platform);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    chooseEveryFile(
        platform, window,
        {dir / "original.exe", dir / "new32.ico", dir / "new16.ico", dir / "result.exe"});
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText("Delphi"));
    const int extracted = static_cast<int>(platform.extractCalls.size());
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // The user has tabbed to the button and presses Space.
    toolButton(window, "Write File")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toolButton(window, "Write File"), Qt::Key_Space);

    QVERIFY(window.busy());
    // The button, turned off, does not pass the focus on to the next field.
    QVERIFY(!control<QLineEdit>(window, "txtFilePath")->hasFocus());
    QVERIFY(QApplication::overrideCursor() != nullptr);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    for (QAction* action : control<QToolBar>(window, "tbrIcon")->actions())
        QVERIFY2(action->isSeparator() || !action->isEnabled(), qPrintable(action->objectName()));
    toolButton(window, "Help")->click();
    QTest::keyClick(&window, Qt::Key_F1);
    window.tbrIcon_ButtonClick("Help");
    QTest::mouseClick(control<QPushButton>(window, "cmdLeftright(1)"), Qt::LeftButton);
    QVERIFY(!dropFiles(control<QLineEdit>(window, "txtEndFile"),
                       {QUrl::fromLocalFile(qPath(dir / "other.exe"))}));
    QVERIFY(window.busy());

    waitForJob(window);
    QTest::qWait(50);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(platform.messages.isEmpty());
    QCOMPARE(static_cast<int>(platform.extractCalls.size()), extracted);
    QCOMPARE(text(window, "txtEndFile"), qPath(dir / "result.exe"));
    QVERIFY(std::filesystem::exists(dir / "result.exe"));
    for (QAction* action : control<QToolBar>(window, "tbrIcon")->actions())
        QVERIFY(action->isEnabled());
    QCOMPARE(QApplication::focusWidget(), toolButton(window, "Write File"));
    // The commands answer again.
    clickTool(window, "Help");
    QCOMPARE(platform.messages.size(), 1);
    // No message box for a write that worked; the status line says it.
    QCOMPARE(window.statusText(), qPath(dir / "result.exe") + " was written.");
}

void TestToolbarCommands::longJobCanBeStopped_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("written");
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("closing, and stopping it") << "close and stop" << false;
    QTest::newRow("closing, and letting it finish") << "close and wait" << true;
}

// A write through a long program shows Cancel, which stops it before it lands: no result is made,
// as after a kill, and the status line says so. Closing the window meanwhile asks: stopping it
// closes the window once it has stopped; letting it finish keeps the window until the job has
// written its result, so nothing lands unseen.
void TestToolbarCommands::longJobCanBeStopped() {
    QFETCH(QString, how);
    QFETCH(bool, written);
    TempDir dir;
    // Sparse: the search reads 2 GiB of zeros before it reaches the one image at the end.
    const auto program = dir / "original.exe";
    writeBytes(program, Bytes{});
    std::filesystem::resize_file(program, std::uint64_t{2} << 30);
    {
        std::ofstream tail(program, std::ios::binary | std::ios::in | std::ios::out);
        tail.seekp(0, std::ios::end);
        const Bytes image = image32(red).bytes;
        tail.write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    writeBytes(dir / "new32.ico", icoFile({image32(blue)}));
    FakePlatform platform;
    frmMain window(platform);
    window.show();
    chooseEveryFile(platform, window,
                    {program, dir / "new32.ico", dir / "new16.ico", dir / "result.exe"});
    control<QCheckBox>(window, "chkReplace(1)")->setChecked(false);
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText("C++"));
    auto* cancel = control<QPushButton>(window, "cmdCancel");
    QVERIFY(!cancel->isVisible());

    toolButton(window, "Write File")->click();
    QVERIFY(window.busy());
    QVERIFY(cancel->isVisible());
    QVERIFY(control<QProgressBar>(window, "prgJob")->isVisible());
    QVERIFY2(window.statusText().startsWith("Write File is working"),
             qPrintable(window.statusText()));
    if (how == "cancel") {
        QTest::mouseClick(cancel, Qt::LeftButton);
    } else {
        platform.questionAnswers = {how == "close and stop"};
        window.close();
        QCOMPARE(platform.questions.size(), 1);
        QVERIFY2(platform.questions[0].text.startsWith("Write File is still working."),
                 qPrintable(platform.questions[0].text));
        // The window stays while the job runs, whatever the answer.
        QVERIFY(window.isVisible());
        QVERIFY(window.busy());
        QCOMPARE(platform.ends, 0);
    }
    waitForJob(window);
    QTest::qWait(20);
    QCOMPARE(std::filesystem::exists(dir / "result.exe"), written);
    QVERIFY(!cancel->isVisible());
    QVERIFY(platform.messages.isEmpty());
    if (how == "close and stop") {
        QVERIFY(!window.isVisible());
        QCOMPARE(platform.ends, 1);
        return;
    }
    QVERIFY(window.isVisible());
    QCOMPARE(platform.ends, 0);
    QCOMPARE(window.statusText(), written ? qPath(dir / "result.exe") + " was written."
                                          : "Write File was cancelled; " +
                                                qPath(dir / "result.exe") + " was left as it was.");
}

// Both steps plan, but the one replace fails (the result's folder is missing): that failure is the
// 32x32 step's message, and the 16x16 step, which would have read what the first one wrote, finds
// no program, as it would after any step that wrote nothing.
void TestToolbarCommands::failedLandingLeavesTheSecondStepNoProgram() {
    TempDir dir;
    writeBytes(dir / "original.exe",
               concat({filler(64, 1), image32(red).bytes, filler(9, 2), image16(red).bytes}));
    writeBytes(dir / "new32.ico", icoFile({image32(blue)}));
    writeBytes(dir / "new16.ico", icoFile({image16(green)}));
    FakePlatform platform;
    frmMain window(platform);
    // The folder "missing" is not created, so the result cannot be written although every input is
    // good.
    const auto result = dir / "missing" / "result.exe";
    chooseEveryFile(platform, window,
                    {dir / "original.exe", dir / "new32.ico", dir / "new16.ico", result});
    auto* combo = control<QComboBox>(window, "cmbLanguage");
    combo->setCurrentIndex(combo->findText("C++"));

    clickTool(window, "Write File");

    QCOMPARE(platform.messages.size(), 2);
    QVERIFY2(platform.messages[0].text.startsWith("Cannot write file " + qPath(result) + ":\n"),
             qPrintable(platform.messages[0].text));
    // The second step does not fall back to the original, which is still there and readable.
    QCOMPARE(platform.messages[1].text, QString("Invalid program file."));
    QVERIFY(!std::filesystem::exists(result));
}

QTEST_MAIN(TestToolbarCommands)
#include "tst_toolbarcommands.moc"
