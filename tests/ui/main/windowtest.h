#pragma once

#include "fakeplatform.h"
#include "pebuilder.h"
#include "platform/picturebox.h"
#include "ui/main/frmmain.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <filesystem>

// Helpers for driving the main window the way a user does: its real buttons, its real controls.
namespace orvistan::test {

inline QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

template <typename Control> Control* control(const ui::frmMain& window, const QString& name) {
    auto* found = window.findChild<Control*>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

inline QToolButton* toolButton(const ui::frmMain& window, const QString& key) {
    auto* bar = control<QToolBar>(window, QStringLiteral("tbrIcon"));
    const QList<QAction*> actions = bar->actions();
    for (QAction* action : actions) {
        if (action->objectName() == key)
            return qobject_cast<QToolButton*>(bar->widgetForAction(action));
    }
    qFatal("no toolbar button %s", qPrintable(key));
}

// Lets the window finish the job a command started (Write File, Repaint All Sizes work on a
// worker thread), handling its events meanwhile, as a user waits for the busy cursor to go.
inline void waitForJob(const ui::frmMain& window) {
    QDeadlineTimer deadline(std::chrono::minutes(2));
    while (window.busy() && !deadline.hasExpired())
        QTest::qWait(5);
    if (window.busy())
        qFatal("the window's job did not end");
}

inline void clickTool(const ui::frmMain& window, const QString& key) {
    toolButton(window, key)->click();
    waitForJob(window);
}

inline QString text(const ui::frmMain& window, const QString& name) {
    return control<QLineEdit>(window, name)->text();
}

inline const platform::PictureBox* box(const ui::frmMain& window, const QString& name) {
    return control<platform::PictureBox>(window, name);
}

// Drops the files on a field as a file manager would: drag enter, then drop. True when the field
// took the drop.
inline bool dropFiles(QWidget* field, const QList<QUrl>& urls, const QString& plainText = {}) {
    QMimeData mime;
    if (!urls.isEmpty())
        mime.setUrls(urls);
    if (!plainText.isEmpty())
        mime.setText(plainText);
    QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &drop);
    return drop.isAccepted();
}

inline Pixels solid(std::uint32_t side, std::uint32_t argb) {
    return Pixels(side * side, argb);
}

// 16-colour icon images of the two kinds a transplant moves: 744 and 296 bytes.
inline IconImage image32(std::uint32_t argb) {
    return dibImage(32, 32, 4, solid(32, argb));
}
inline IconImage image16(std::uint32_t argb) {
    return dibImage(16, 16, 4, solid(16, argb));
}

} // namespace orvistan::test
