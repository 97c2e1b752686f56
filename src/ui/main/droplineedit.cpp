#include "ui/main/droplineedit.h"

#include "platform/filedrop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

namespace orvistan::ui {

DropLineEdit::DropLineEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setAcceptDrops(true);
}

// QLineEdit refuses every drag while read-only; these fields are read-only for typing only.
void DropLineEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (platform::droppedFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void DropLineEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (platform::droppedFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void DropLineEdit::dropEvent(QDropEvent* event) {
    const QStringList paths = platform::droppedFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(paths);
}

} // namespace orvistan::ui
