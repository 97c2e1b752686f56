#pragma once

#include <QLineEdit>
#include <QStringList>

namespace orvistan::ui {

// A read-only path field that takes files dropped on it and hands their paths on; a drag that
// carries no files is refused.
class DropLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DropLineEdit(QWidget* parent = nullptr);

signals:
    void filesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace orvistan::ui
