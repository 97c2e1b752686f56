#pragma once

#include <QString>

class QWidget;

namespace orvistan::platform {
class Platform;
} // namespace orvistan::platform

namespace orvistan::ui {

// dlgIcon: one file dialog shared by every file command, so the path chosen last is offered as
// the starting selection of the next show, whichever command shows it.
class CommonDialog {
public:
    CommonDialog(platform::Platform& platform, QWidget* owner);

    void setFilter(const QString& filter) { m_filter = filter; }
    [[nodiscard]] const QString& filter() const { return m_filter; }
    [[nodiscard]] const QString& fileName() const { return m_fileName; }

    // False when the user cancelled or the dialog failed; fileName is then unchanged.
    [[nodiscard]] bool showOpen();
    [[nodiscard]] bool showSave();

private:
    [[nodiscard]] bool show(bool save);

    platform::Platform& m_platform;
    QWidget* m_owner;
    QString m_filter;
    QString m_fileName;
};

} // namespace orvistan::ui
