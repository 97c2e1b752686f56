#include "ui/main/commondialog.h"

#include "platform/platform.h"

namespace orvistan::ui {

CommonDialog::CommonDialog(platform::Platform& platform, QWidget* owner)
    : m_platform(platform), m_owner(owner) {}

bool CommonDialog::showOpen() {
    return show(false);
}

bool CommonDialog::showSave() {
    return show(true);
}

bool CommonDialog::show(bool save) {
    const auto chosen = m_platform.fileDialog(
        m_owner, save ? platform::FileDialogMode::Save : platform::FileDialogMode::Open, m_filter,
        m_fileName);
    if (!chosen)
        return false;
    m_fileName = *chosen;
    return true;
}

} // namespace orvistan::ui
