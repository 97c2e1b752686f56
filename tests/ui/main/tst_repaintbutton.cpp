#include "repaintfixtures.h"
#include "tempdir.h"
#include "windowtest.h"

#include "repaint/repaint.h"
#include "repaint/wording.h"

#include <QLineEdit>

#include <algorithm>

using namespace orvistan;
using namespace orvistan::platform;
using namespace orvistan::ui;
using namespace orvistan::test;

// "Repaint All Sizes": the desktop's group of the original made anew in the result, the 32x32
// icon file serving the images larger than 16x16 and the 16x16 one the rest.
class TestRepaintButton : public QObject {
    Q_OBJECT
private slots:
    void repaintsEverySizeFromTheTwoPictures();
    void namesWhatDoesNotFit();
    void withoutPicturesSaysThePathsAreMissing();
    void asksOnceBeforeGrowing_data();
    void asksOnceBeforeGrowing();
};

namespace {

// The field big goes to the 32x32 button and small to the 16x16 one; both may name the same file.
struct Chosen {
    std::filesystem::path original, big, small, result;
};

// Chooses the files through the real toolbar buttons and their dialogs, then repaints.
void chooseAndRepaint(FakePlatform& platform, frmMain& window, const Chosen& files) {
    // Four answers for the four file buttons, in the order of the clicks below; the repaint button
    // opens no file dialog.
    platform.dialogAnswers = {qPath(files.original), qPath(files.big), qPath(files.small),
                              qPath(files.result)};
    clickTool(window, "Original File");
    clickTool(window, "32x32 Icon File");
    clickTool(window, "16x16 Icon File");
    clickTool(window, "Result File");
    clickTool(window, "Repaint All Sizes");
}

// Inside the picture's disc, above its bar.
QRgb discOf(const QImage& image) {
    // Whole-number arithmetic picks a point three tenths down the middle column: (24, 14) in a
    // 48x48 image and (8, 4) in a 16x16 one.
    return image.pixel(image.width() / 2, image.height() * 3 / 10);
}

} // namespace

void TestRepaintButton::repaintsEverySizeFromTheTwoPictures() {
    TempDir dir;
    PeBuilder builder;
    // The order of the slots matters further down, where entries 0 and 2 are read as the 48x48 and
    // the 16x16 image.
    builder.addIconGroup(
        "MAINICON", {slotImage(48, 32, false), slotImage(32, 8, false), slotImage(16, 32, false)});
    // Bytes behind the program proper, all of one value, show whether a repaint leaves appended
    // data as it was.
    builder.appendData(Bytes(2000, 0xA5));
    const Bytes program = builder.build();
    const Chosen files{dir / "app.exe", dir / "big.png", dir / "small.png", dir / "app-new.exe"};
    writeBytes(files.original, program);
    // Told apart by their discs: yellow to red for the large sizes, white for 16x16.
    writeBytes(files.big, pngFileOf(drawnPicture(64)));
    writeBytes(files.small, pngFileOf(drawnPicture(16, Qt::white, Qt::white)));
    FakePlatform platform;
    frmMain window(platform);

    chooseAndRepaint(platform, window, files);

    // The 64-pixel picture is shown whole in the 32x32 slot, made small; it is no icon, so Write
    // File would refuse it.
    QCOMPARE(box(window, "picIcon32")->picture().type, PictureType::Bitmap);
    QCOMPARE(box(window, "picIcon32")->picture().image.size(), QSize(32, 32));
    QCOMPARE(platform.messages.size(), 1);
    QCOMPARE(platform.messages[0].style, 4160);
    QCOMPARE(platform.messages[0].title, QString("Orvistan!"));
    QCOMPARE(platform.messages[0].text,
             "3 images of the icon group \"MAINICON\" repainted in " + qPath(files.result) + ".");
    const auto result = readFile(files.result);
    const Bytes repainted(result.begin(), result.end());
    // The images are repainted in the room they already have, so the file keeps its length and the
    // appended bytes are still its last 2000.
    QCOMPARE(repainted.size(), program.size());
    QVERIFY(std::equal(program.end() - 2000, program.end(), repainted.end() - 2000));
    const auto groups = groupsOf(repainted);
    const auto& entries = groups.at(0).entries;
    const QImage large = decodeOwn(imageBytes(repainted, entries[0]), 48, 32);
    const QImage small = decodeOwn(imageBytes(repainted, entries[2]), 16, 32);
    // A white disc would have a blue of 255, so the limit of 120 rules out the small picture as
    // the source of the 48x48 image.
    QVERIFY(qRed(discOf(large)) > 200 && qBlue(discOf(large)) < 120);
    QCOMPARE(discOf(small), qRgb(255, 255, 255));
}

void TestRepaintButton::namesWhatDoesNotFit() {
    TempDir dir;
    PeBuilder builder;
    // A flat PNG slot, far too small for a noisy picture, beside a bitmap that always fits.
    QImage flat(64, 64, QImage::Format_ARGB32);
    flat.fill(QColor(10, 200, 30));
    builder.addIconGroup("APP",
                         {IconImage{64, 64, 32, true, pngFileOf(flat)}, slotImage(32, 4, false)});
    const Bytes program = builder.build();
    // One picture serves both buttons, so it does not matter here which of the two a size takes.
    const Chosen files{dir / "app.exe", dir / "noise.png", dir / "noise.png", dir / "out.exe"};
    writeBytes(files.original, program);
    // Noise hardly compresses, so its PNG needs far more bytes than the single-coloured one whose
    // place it should take.
    writeBytes(files.big, pngFileOf(noisePicture(256)));
    FakePlatform platform;
    frmMain window(platform);

    chooseAndRepaint(platform, window, files);

    QCOMPARE(platform.messages.size(), 1);
    const QString text = platform.messages[0].text;
    // A slot that does not fit is passed over without stopping the others: the 32x32 bitmap is
    // still repainted, and a count of 1 takes the singular "image".
    QVERIFY2(text.startsWith("1 image of the icon group \"APP\" repainted in "), qPrintable(text));
    // Messages count images from 1, so the first slot of the group is "Image 1".
    QVERIFY2(text.contains("Kept as they were, because the new picture does not fit in their "
                           "place:\nImage 1 of group \"APP\" (64x64, PNG) does not fit: it needs "),
             qPrintable(text));
}

void TestRepaintButton::withoutPicturesSaysThePathsAreMissing() {
    FakePlatform platform;
    frmMain window(platform);
    // Nothing has been chosen, so the command ends with a single message although several paths
    // are missing.
    clickTool(window, "Repaint All Sizes");
    QCOMPARE(platform.messages.size(), 1);
    QCOMPARE(platform.messages[0].text, QString("Invalid file paths."));
    QCOMPARE(platform.messages[0].style, 16);
}

// When the icon's own bytes cannot give every size the desktop draws in full colour, or there is
// no icon group, the window asks once; Yes grows the resources, No repaints in place as before.
void TestRepaintButton::asksOnceBeforeGrowing_data() {
    // groupFits says that the group already holds every desktop size at 32 bits, in which case no
    // question is expected. Without a group it has no effect on the program that is built.
    QTest::addColumn<bool>("withGroup");
    QTest::addColumn<bool>("groupFits");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("groupName");
    QTest::newRow("no icon group, Yes") << false << false << true << "MAINICON";
    QTest::newRow("no icon group, No") << false << false << false << "MAINICON";
    QTest::newRow("16 colours only, Yes") << true << false << true << "MAINICON";
    // A name from the program is text, never a place for the message's own figures.
    QTest::newRow("named like a placeholder, Yes") << true << false << true << "%1 %5";
    // The answer in this row stays unused, because no question is asked.
    QTest::newRow("every size in full colour") << true << true << true << "MAINICON";
}

void TestRepaintButton::asksOnceBeforeGrowing() {
    QFETCH(bool, withGroup);
    QFETCH(bool, groupFits);
    QFETCH(bool, answer);
    QFETCH(QString, groupName);
    const std::string name = groupName.toStdString();
    TempDir dir;
    PeBuilder builder;
    // An unrelated resource, so that even the program without an icon group has something in its
    // resources.
    builder.addResource(rtRcData, 1, Bytes(64, 0x11));
    // The fitting group has the five desktop sizes at 32 bits. The other one has two 4-bit images
    // and lacks 24, 48 and 256, so only growing can complete it.
    if (withGroup && groupFits)
        builder.addIconGroup(name, {slotImage(16, 32, false), slotImage(24, 32, false),
                                    slotImage(32, 32, false), slotImage(48, 32, false),
                                    slotImage(256, 32, false)});
    else if (withGroup)
        builder.addIconGroup(name, {slotImage(32, 4, false), slotImage(16, 4, false)});
    const Bytes program = builder.build();
    const Chosen files{dir / "app.exe", dir / "big.png", dir / "small.png", dir / "app-new.exe"};
    writeBytes(files.original, program);
    writeBytes(files.big, pngFileOf(drawnPicture(64)));
    writeBytes(files.small, pngFileOf(drawnPicture(16, Qt::white, Qt::white)));
    FakePlatform platform;
    platform.questionAnswers = {answer};
    frmMain window(platform);

    chooseAndRepaint(platform, window, files);

    // One question when growth is needed and none when it is not; either way a single message
    // closes the job.
    QCOMPARE(platform.questions.size(), groupFits ? 0 : 1);
    QCOMPARE(platform.messages.size(), 1);
    if (!groupFits) {
        const QString asked = platform.questions[0].text;
        QVERIFY2(asked.contains(withGroup ? "cannot hold every size" : "has no icon group"),
                 qPrintable(asked));
        // Whichever reason is given, the question must also say what growing does to the file
        // before the user agrees to it.
        QVERIFY2(asked.contains("rebuilds the resource section") && asked.contains("longer") &&
                     asked.contains("not moved"),
                 qPrintable(asked));
    }
    // In this table No goes only with a program that has no icon group, so the repaint in place
    // has nothing to paint and must fail.
    if (!groupFits && !answer) {
        // What an in-place repaint of the same files says.
        repaint::Request request;
        request.original = files.original;
        // A name of its own keeps this direct call away from the window's result path; the names
        // are swapped before the two texts are compared.
        request.result = dir / "check.exe";
        request.pictures = {files.big};
        request.smallPictures = {files.small};
        request.skipUnfitting = true;
        const repaint::Outcome outcome = repaint::repaint(request);
        QVERIFY(!outcome.written());
        QCOMPARE(platform.messages[0].style, 16);
        // The two functions turn a path and a piece of text into what the message shows; here both
        // pass on what they are given.
        QString expected = QString::fromStdString(repaint::failureMessage(
            outcome, {[](const std::filesystem::path& p) { return p.string(); },
                      [](std::string_view t) { return std::string(t); }}));
        // The window's message begins with a capital letter, so the first letter is raised before
        // the comparison.
        expected[0] = expected[0].toUpper();
        QCOMPARE(platform.messages[0].text,
                 expected.replace(qPath(dir / "check.exe"), qPath(files.result)));
        QVERIFY(!std::filesystem::exists(files.result));
        return;
    }
    QCOMPARE(platform.messages[0].style, 4160);
    const auto result = readFile(files.result);
    const Bytes written(result.begin(), result.end());
    if (groupFits) {
        QCOMPARE(written.size(), program.size());
    } else {
        QVERIFY(written.size() > program.size());
        const QString said = platform.messages[0].text;
        // The sentence with the group's name is checked only where the program had a group. A name
        // like "%1 %5" must come through unchanged.
        QVERIFY2(
            !withGroup ||
                said.startsWith(QStringLiteral("The icon group \"%1\" was given ").arg(groupName)),
            qPrintable(said));
        // Both places are filled in one call, so a percent sign in the path is not taken for the
        // second place. The number must be the true difference: 10000 bytes grown to 12500 have to
        // be reported as 2500.
        QVERIFY2(said.contains(QStringLiteral(" in %1, which grew by %2 bytes.")
                                   .arg(qPath(files.result),
                                        QString::number(written.size() - program.size()))),
                 qPrintable(said));
    }
    const auto groups = groupsOf(written);
    // One group is expected in the end, whether it was there before or was added by the job.
    QCOMPARE(groups.size(), std::size_t{1});
    std::vector<std::uint32_t> sides;
    for (const auto& entry : groups[0].entries) {
        QCOMPARE(entry.bitCount, std::uint16_t{32});
        // An icon entry keeps its width in one byte, so 256 is stored as 0.
        sides.push_back(entry.width == 0 ? 256u : entry.width);
    }
    // Sorting makes the order of the entries irrelevant, while a missing or doubled size still
    // shows.
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides, (std::vector<std::uint32_t>{16, 24, 32, 48, 256}));
}

QTEST_MAIN(TestRepaintButton)
#include "tst_repaintbutton.moc"
