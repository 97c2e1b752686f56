#include "platform/qtplatform.h"

#include "platform/filedialog.h"
#include "platform/iconextract.h"
#include "platform/messagebox.h"
#include "platform/picturefile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace orvistan::platform {
namespace {

// Runs a modal dialog and hands the keyboard back to the window that opened it: a window manager
// does that itself, but without one the focus would fall to nothing, and the window's shortcuts
// would be dead until the user clicked it.
int runModal(QDialog& dialog, QWidget* owner) {
    const int result = dialog.exec();
    if (owner && owner->window()->isVisible())
        owner->window()->activateWindow();
    return result;
}

} // namespace

void QtPlatform::messageBox(QWidget* owner, const QString& text, int style, const QString& title) {
    const auto box = makeMessageBox(owner, text, style, title);
    runModal(*box, owner);
}

bool QtPlatform::question(QWidget* owner, const QString& text, const QString& title) {
    const auto box = makeQuestionBox(owner, text, title);
    return runModal(*box, owner) == QMessageBox::Yes;
}

std::optional<QString> QtPlatform::fileDialog(QWidget* owner, FileDialogMode mode,
                                              const QString& filter, const QString& fileName) {
    const auto dialog = makeFileDialog(owner, mode, filter, fileName);
    const int result = runModal(*dialog, owner);
    return chosenPath(*dialog, result);
}

std::optional<Picture> QtPlatform::loadPicture(const QString& path) {
    return loadPictureFile(path);
}

int QtPlatform::extractIconCount(const QString& path) {
    return countIcons(path);
}

IconHandle QtPlatform::extractIcon(const QString& path, int index) {
    return extractIconAt(path, index);
}

std::optional<QString> QtPlatform::shellExecute(QWidget*, const QString&, const QString& file,
                                                const QString&, const QString&, int) {
    // The desktop picks the program for the address and how to show it; the verb is always
    // "Open" here. Qt says why it failed only on standard error, so the reason is given here from
    // what it tried: the desktop's own opener, then xdg-open, $BROWSER and the common browsers.
    const QUrl url = QUrl::fromUserInput(file);
    if (!url.isValid())
        return QCoreApplication::translate("QtPlatform", "It is not a valid address");
    if (QDesktopServices::openUrl(url))
        return std::nullopt;
    return QCoreApplication::translate(
        "QtPlatform", "No program that opens web pages could be started: the desktop names "
                      "none, and neither xdg-open, $BROWSER nor a known web browser is installed");
}

void QtPlatform::yield() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtPlatform::end() {
    // A window being closed already is left to finish its own close.
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

std::unique_ptr<Platform> makeQtPlatform() {
    return std::make_unique<QtPlatform>();
}

} // namespace orvistan::platform
