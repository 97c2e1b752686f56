#pragma once

#include <QPoint>
#include <QWidget>

class QScrollBar;
class QTextEdit;
class QTimer;
class QWindow;

namespace orvistan::platform {
class Platform;
} // namespace orvistan::platform

namespace orvistan::ui {

// A small black tool window whose credits scroll upward without end. It unloads itself as soon as
// the focus passes from it to another window of the program, so each opening starts the scroll
// afresh.
class frmAbout : public QWidget {
    Q_OBJECT
public:
    explicit frmAbout(platform::Platform& platform, QWidget* owner = nullptr);
    ~frmAbout() override;

    void ScrollTimer_Timer();

    [[nodiscard]] QWidget* holder() const { return m_holder; }
    // Never shown: its minimum, maximum and value hold the scroll range and position in twips.
    [[nodiscard]] QScrollBar* vScroll() const { return m_vScroll; }
    [[nodiscard]] QTimer* scrollTimer() const { return m_scrollTimer; }
    [[nodiscard]] QTextEdit* scrollText() const { return m_scrollText; }
    [[nodiscard]] int scrollTextTop() const { return m_scrollTextTop; }       // twips
    [[nodiscard]] int scrollTextHeight() const { return m_scrollTextHeight; } // twips

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    void focusWindowChanged(QWindow* now);
    void placeScrollText();

    platform::Platform& m_platform;
    QWidget* m_holder;
    QScrollBar* m_vScroll;
    QTimer* m_scrollTimer;
    QTextEdit* m_scrollText;
    int m_scrollTextTop = 0;
    int m_scrollTextHeight = 0;
    bool m_ticking = false;
    bool m_hadFocus = false;
    QPoint m_home;
};

} // namespace orvistan::ui
