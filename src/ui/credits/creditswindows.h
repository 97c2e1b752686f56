#pragma once

#include <QPointer>
#include <QString>

class QWidget;

namespace orvistan::platform {
class Platform;
} // namespace orvistan::platform

namespace orvistan::ui {

class frmAbout;
class frmExclusive;

// The About button's drop-down menu and the credits windows it opens. The main window owns one,
// passes every menu click here and closes the windows when it closes.
class CreditsWindows {
public:
    CreditsWindows(platform::Platform& platform, QWidget* mainWindow);
    ~CreditsWindows();
    CreditsWindows(const CreditsWindows&) = delete;
    CreditsWindows& operator=(const CreditsWindows&) = delete;

    // The entry's key ("About", "More Info", "Update Info"), matched without regard to case.
    void menuClick(const QString& key);
    void closeAll();

    // The window that is open, or nullptr once it is closed.
    [[nodiscard]] frmAbout* aboutWindow() const;
    [[nodiscard]] frmExclusive* moreInfoWindow() const;

private:
    platform::Platform& m_platform;
    QWidget* m_mainWindow;
    QPointer<frmAbout> m_about;
    QPointer<frmExclusive> m_moreInfo;
};

} // namespace orvistan::ui
