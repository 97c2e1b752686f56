#pragma once

#include <QString>

class QWidget;

namespace orvistan {

class Platform;

// Opens a web address with the desktop, maximised; when no program takes it, the program's
// message box names the address and the reason.
void openAddress(Platform& platform, QWidget* owner, const QString& address);

} // namespace orvistan
