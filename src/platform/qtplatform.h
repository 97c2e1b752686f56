/*
 * Implements the Platform interface with Qt dialogs, desktop services and the application's event
 * loop. It holds no state of its own; dialog calls block until dismissed, then reactivate the
 * owner's window if visible.
 */
#pragma once

#include "platform/platform.h"

namespace orvistan::platform {

// The desktop operations over Qt Widgets, with the project's own icon reader for ExtractIconA.
class QtPlatform final : public Platform {
public:
    void messageBox(QWidget* owner, const QString& text, int style, const QString& title) override;
    bool question(QWidget* owner, const QString& text, const QString& title) override;
    std::optional<QString> fileDialog(QWidget* owner, FileDialogMode mode, const QString& filter,
                                      const QString& fileName) override;
    std::optional<Picture> loadPicture(const QString& path) override;
    int extractIconCount(const QString& path) override;
    IconHandle extractIcon(const QString& path, int index) override;
    // Only file is used; Qt's opener takes no verb, parameters, directory or show command.
    std::optional<QString> shellExecute(QWidget* owner, const QString& verb, const QString& file,
                                        const QString& parameters, const QString& directory,
                                        int showCommand) override;
    void yield() override;
    // The exit takes effect back in the event loop, so code after the call still runs.
    void end() override;
};

} // namespace orvistan::platform
