#pragma once

#include "transplant/writerequest.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace orvistan::platform {

// A picture's kind is the one the transplant's slot test reads, which wants Icon.
using PictureType = transplant::PictureKind;

struct Picture {
    PictureType type = PictureType::None;
    QImage image; // null for the empty picture
};

// An extracted icon; it is released when the last holder lets go of it.
using IconHandle = std::shared_ptr<const QImage>;

enum class FileDialogMode { Open, Save };

// The title of the program's message boxes.
inline constexpr QLatin1String applicationTitle("Orvistan!");
// Message box styles: the error icon with OK, and the information icon with OK above every window
// of the program.
inline constexpr int vbCritical = 16;
inline constexpr int vbSystemModalInformation = 4096 + 64;
// ShellExecute's show command for "maximised".
inline constexpr int vbShowMaximized = 3;

// Everything the windows need from the desktop. The windows hold a reference to one of these; the
// real one works over Qt, tests script a fake.
class Platform {
public:
    virtual ~Platform() = default;

    // Modal; returns when dismissed. Styles: 16 (error icon, OK), 4160 (information icon, OK,
    // above every window of the program).
    virtual void messageBox(QWidget* owner, const QString& text, int style,
                            const QString& title) = 0;
    // Modal; a question with the buttons Yes and No, No the default. True for Yes.
    virtual bool question(QWidget* owner, const QString& text, const QString& title) = 0;

    // filter is "Description|pattern" pairs joined by '|', e.g. "WIN32 Executables (*.exe)|*.exe";
    // patterns match without regard to case. fileName is the initial selection. Returns the chosen
    // path, or nullopt when the user cancelled or the dialog failed.
    virtual std::optional<QString> fileDialog(QWidget* owner, FileDialogMode mode,
                                              const QString& filter, const QString& fileName) = 0;

    // An empty path gives the empty picture; an .ico file a picture of type Icon; anything that is
    // not a valid icon gives nullopt, and the caller keeps its old picture.
    virtual std::optional<Picture> loadPicture(const QString& path) = 0;

    // ExtractIconA: index -1 counts the icons of the file, index n >= 0 extracts icon n.
    virtual int extractIconCount(const QString& path) = 0;
    virtual IconHandle extractIcon(const QString& path, int index) = 0; // null when none

    // ShellExecuteA; showCommand 3 is "maximised". Returns why the address could not be handed to
    // a program that opens it, or nullopt when it was.
    virtual std::optional<QString> shellExecute(QWidget* owner, const QString& verb,
                                                const QString& file, const QString& parameters,
                                                const QString& directory, int showCommand) = 0;

    // Handles the window events already waiting.
    virtual void yield() = 0;
    // Closes every window and ends the process.
    virtual void end() = 0;
};

// The real desktop, over Qt.
[[nodiscard]] std::unique_ptr<Platform> makeQtPlatform();

} // namespace orvistan::platform
