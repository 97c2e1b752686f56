#pragma once

#include <QString>

class QWidget;

namespace orvistan::platform {
class Platform;
} // namespace orvistan::platform

namespace orvistan::ui {

// Opens a web address with the desktop, maximised; when no program takes it, the program's
// message box names the address and the reason.
void openAddress(platform::Platform& platform, QWidget* owner, const QString& address);

} // namespace orvistan::ui
