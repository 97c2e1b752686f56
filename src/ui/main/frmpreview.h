#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QGridLayout;
class QLabel;
class QScrollArea;

namespace orvistan::ui {

struct DesktopImages;

// What the desktop draws of the original program's icon and of the result's, at each size the
// desktop uses, side by side over a light and a dark background, so the user sees before and
// after whether the new picture will show.
class frmPreview : public QWidget {
    Q_OBJECT
public:
    explicit frmPreview(QWidget* owner = nullptr);

    // Reads both programs again; an empty result path, or one naming no file, shows the original
    // alone.
    void showPrograms(const QString& original, const QString& result);

    // The one line under the pictures: empty, or what the user should know about the result.
    [[nodiscard]] QString note() const;
    // How much smaller than the desktop draws them the pictures are shown, so both rows fit the
    // screen whole: 1, or less on a small or high-DPI screen.
    [[nodiscard]] double scale() const { return m_scale; }

private:
    void addRow(int row, const QString& title, const QString& path, const DesktopImages& icon,
                const DesktopImages* original);
    // Lays out both rows at m_scale; returns the note under them.
    QString layOut(const QString& original, const QString& result, const DesktopImages& before,
                   const std::optional<DesktopImages>& after);

    QScrollArea* m_scroll = nullptr;
    QGridLayout* m_grid = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_content = nullptr;
    double m_scale = 1.0;
};

} // namespace orvistan::ui
