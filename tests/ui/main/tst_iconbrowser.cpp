#include "platform/qtplatform.h"
#include "tempdir.h"
#include "windowtest.h"

#include <QPushButton>

using namespace orvistan;
using namespace orvistan::platform;
using namespace orvistan::ui;
using namespace orvistan::test;

namespace {

// Opaque red, green and blue as 0xAARRGGBB, matching what QImage::pixel returns, so they compare
// directly.
constexpr std::uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};

// Samples the middle of the 32x32 box. The icons are flat, so any inner pixel would do.
QRgb shown(const frmMain& window) {
    return box(window, "picOriginal")->image().pixel(16, 16);
}

// The colour an empty box shows, taken from its own palette so that the test does not depend on
// the desktop theme.
QRgb background(const frmMain& window) {
    const PictureBox* view = box(window, "picOriginal");
    return view->palette().color(view->backgroundRole()).rgb();
}

// Three icon groups, each shown by its 32x32 image in one colour.
void writeThreeIconProgram(const std::filesystem::path& path) {
    PeBuilder program;
    // The groups are added in the order in which they are to be browsed: colours[i] must come back
    // for index i.
    program.addIconGroup("MAINICON", {image16(colours[0]), image32(colours[0])});
    program.addIconGroup(2, {image32(colours[1])});
    program.addIconGroup(3, {image32(colours[2])});
    writeBytes(path, program.build());
}

// Member order matters. The window is built on platform, and platform points at reader, so both
// must exist before the window and outlive it. Members are destroyed in reverse, which takes the
// window down first and the directory last.
struct Browser {
    TempDir dir;
    QtPlatform reader;
    FakePlatform platform;
    frmMain window{platform};

    Browser() { platform.iconSource = &reader; }

    void choose(const std::filesystem::path& program) {
        // The answer has to be queued before the click, because the dialog is asked for while the
        // click is handled.
        platform.dialogAnswers.push_back(qPath(program));
        clickTool(window, "Original File");
    }
    void next() { control<QPushButton>(window, "cmdLeftright(1)")->click(); }
    void previous() { control<QPushButton>(window, "cmdLeftright(0)")->click(); }
    [[nodiscard]] QString numbers() const {
        return text(window, "txtCurrent") + "/" + text(window, "txtTotal");
    }
    // Gives the path and zero-based index of the latest request. At least one request must have
    // been made, since last() needs a non-empty list.
    [[nodiscard]] std::pair<QString, int> lastFetch() const { return platform.extractCalls.last(); }
};

} // namespace

class TestIconBrowser : public QObject {
    Q_OBJECT
private slots:
    void stepsThroughThreeIcons();
    void fileWithoutIcons();
    void arrowsBeforeAnyProgramDoNothing();
    void droppedProgramKeepsTheViewUntilTheArrowsAreUsed();
};

void TestIconBrowser::stepsThroughThreeIcons() {
    Browser b;
    const auto program = b.dir / "three.exe";
    writeThreeIconProgram(program);
    const QString path = qPath(program);

    b.choose(program);
    QCOMPARE(b.numbers(), QString("1/3"));
    QCOMPARE(shown(b.window), colours[0]);

    b.next();
    QCOMPARE(b.numbers(), QString("2/3"));
    QCOMPARE(shown(b.window), colours[1]);
    // Icon 2 on display was requested as index 1.
    QCOMPARE(b.lastFetch(), std::make_pair(path, 1));

    b.next();
    QCOMPARE(b.numbers(), QString("3/3"));
    QCOMPARE(shown(b.window), colours[2]);

    // At the end the next icon is still fetched first, then not drawn.
    b.next();
    QCOMPARE(b.numbers(), QString("3/3"));
    QCOMPARE(shown(b.window), colours[2]);
    QCOMPARE(b.lastFetch(), std::make_pair(path, 3));

    b.previous();
    QCOMPARE(b.numbers(), QString("2/3"));
    QCOMPARE(shown(b.window), colours[1]);
    QCOMPARE(b.lastFetch(), std::make_pair(path, 1));

    b.previous();
    QCOMPARE(b.numbers(), QString("1/3"));
    QCOMPARE(shown(b.window), colours[0]);

    b.previous();
    QCOMPARE(b.numbers(), QString("1/3"));
    QCOMPARE(shown(b.window), colours[0]);
    // From icon 1, previous asks for 1 - 2 = -1. The request is made, but the view and the counter
    // stay as they were.
    QCOMPARE(b.lastFetch(), std::make_pair(path, -1));
    QVERIFY(b.platform.messages.isEmpty());
}

void TestIconBrowser::fileWithoutIcons() {
    Browser b;
    const auto program = b.dir / "plain.exe";
    writeBytes(program, PeBuilder().build());
    b.choose(program);
    // Choosing a file sets the current number to 1 even when the total is 0.
    QCOMPARE(b.numbers(), QString("1/0"));
    // The starting picture must be gone, so the box shows its bare background, and losing the
    // picture must not shrink it.
    QCOMPARE(shown(b.window), background(b.window));
    QCOMPARE(box(b.window, "picOriginal")->size(), QSize(32, 32));
    b.next();
    QCOMPARE(b.numbers(), QString("1/0"));
    b.previous();
    QCOMPARE(b.numbers(), QString("1/0"));
    QCOMPARE(shown(b.window), background(b.window));
    QVERIFY(b.platform.messages.isEmpty());
}

void TestIconBrowser::arrowsBeforeAnyProgramDoNothing() {
    Browser b;
    const QImage start = box(b.window, "picOriginal")->image();
    b.next();
    b.previous();
    QCOMPARE(b.numbers(), QString("0/0"));
    // With no program chosen, the arrows stop before any request, unlike at the ends of a list,
    // where a request is still made.
    QVERIFY(b.platform.extractCalls.isEmpty());
    QCOMPARE(box(b.window, "picOriginal")->image(), start);
}

void TestIconBrowser::droppedProgramKeepsTheViewUntilTheArrowsAreUsed() {
    Browser b;
    const auto first = b.dir / "three.exe";
    writeThreeIconProgram(first);
    PeBuilder other;
    other.addIconGroup(1, {image32(0xFFFFFF00)});
    other.addIconGroup(2, {image32(0xFF00FFFF)});
    const auto second = b.dir / "other.exe";
    writeBytes(second, other.build());

    b.choose(first);
    b.next();
    QCOMPARE(b.numbers(), QString("2/3"));
    // The count is kept so that the check after the drop can prove that the drop itself read
    // nothing.
    const auto fetches = b.platform.extractCalls.size();

    QVERIFY(dropFiles(control<QLineEdit>(b.window, "txtFilePath"),
                      {QUrl::fromLocalFile(qPath(second))}));
    QCOMPARE(text(b.window, "txtFilePath"), qPath(second));
    QCOMPARE(b.numbers(), QString("2/3"));
    QCOMPARE(shown(b.window), colours[1]);
    QCOMPARE(b.platform.extractCalls.size(), fetches);

    // The old numbers now step through the new program: icon 2 is its last one.
    b.previous();
    // The total stays at 3 although the new program has two icons, because stepping does not count
    // them again.
    QCOMPARE(b.numbers(), QString("1/3"));
    QCOMPARE(shown(b.window), 0xFFFFFF00u);
    // 2 - 2 = 0, the first icon of the dropped program, which is yellow.
    QCOMPARE(b.lastFetch(), std::make_pair(qPath(second), 0));
}

QTEST_MAIN(TestIconBrowser)
#include "tst_iconbrowser.moc"
