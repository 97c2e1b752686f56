#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace orvistan::platform {

// A message box for a desktop style number: the icon from bits 4 to 6 (16 error, 32 question,
// 48 warning, 64 information) and 4096 for a box kept above every window of the program. Every
// box has the single button OK, which the styles in use ask for.
[[nodiscard]] std::unique_ptr<QMessageBox> makeMessageBox(QWidget* owner, const QString& text,
                                                          int style, const QString& title);

// A question with the buttons Yes and No; No is the default, so Enter changes nothing.
[[nodiscard]] std::unique_ptr<QMessageBox> makeQuestionBox(QWidget* owner, const QString& text,
                                                           const QString& title);

} // namespace orvistan::platform
