#include "ui/credits/creditswindows.h"

#include "platform/platform.h"
#include "ui/credits/credits.h"
#include "ui/credits/frmabout.h"
#include "ui/credits/frmexclusive.h"
#include "ui/credits/openaddress.h"

namespace orvistan::ui {

CreditsWindows::CreditsWindows(platform::Platform& platform, QWidget* mainWindow)
    : m_platform(platform), m_mainWindow(mainWindow) {}

CreditsWindows::~CreditsWindows() {
    delete m_about.data();
    delete m_moreInfo.data();
}

void CreditsWindows::menuClick(const QString& key) {
    const QString entry = key.toUpper();
    if (entry == QLatin1String("ABOUT")) {
        // Each choice starts the credits from the bottom, so an open About window gives way to a
        // new one.
        if (m_about)
            m_about->close();
        m_about = new frmAbout(m_platform, m_mainWindow);
        m_about->show();
        // A tool window is not given the focus when it appears; without it the click on the
        // main window that should close it would never pass the focus away from it.
        m_about->raise();
        m_about->activateWindow();
    } else if (entry == QLatin1String("MORE INFO")) {
        if (!m_moreInfo || !m_moreInfo->isVisible())
            m_moreInfo = new frmExclusive(m_platform, m_mainWindow);
        m_moreInfo->show();
        m_moreInfo->raise();
        m_moreInfo->activateWindow();
    } else if (entry == QLatin1String("UPDATE INFO")) {
        openAddress(m_platform, m_mainWindow, updatePageUrl());
    }
}

void CreditsWindows::closeAll() {
    if (m_about)
        m_about->close();
    if (m_moreInfo)
        m_moreInfo->close();
}

frmAbout* CreditsWindows::aboutWindow() const {
    return m_about && m_about->isVisible() ? m_about.data() : nullptr;
}

frmExclusive* CreditsWindows::moreInfoWindow() const {
    return m_moreInfo && m_moreInfo->isVisible() ? m_moreInfo.data() : nullptr;
}

} // namespace orvistan::ui
