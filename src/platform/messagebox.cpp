#include "platform/messagebox.h"

#include <QMessageBox>

namespace orvistan::platform {
namespace {

constexpr int iconMask = 0x70;
constexpr int critical = 16;
constexpr int question = 32;
constexpr int exclamation = 48;
constexpr int information = 64;
constexpr int systemModal = 4096;

QMessageBox::Icon iconFor(int style) {
    // The mask drops the other bits: 4160 & 0x70 is 64, the information icon, while 4096 is tested
    // separately.
    switch (style & iconMask) {
    case critical:
        return QMessageBox::Critical;
    case question:
        return QMessageBox::Question;
    case exclamation:
        return QMessageBox::Warning;
    case information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

std::unique_ptr<QMessageBox> makeMessageBox(QWidget* owner, const QString& text, int style,
                                            const QString& title) {
    auto box = std::make_unique<QMessageBox>(iconFor(style), title, text, QMessageBox::Ok, owner);
    // Otherwise Qt would guess, and text that looks like HTML would be rendered as markup.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    if (style & systemModal)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    return box;
}

std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* owner, const QString& text,
                                             const QString& title) {
    auto box = makeMessageBox(owner, text, question, title);
    // Replaces OK, and comes first because the default and escape buttons must already be in the
    // box.
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

} // namespace orvistan::platform
