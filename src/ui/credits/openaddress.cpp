#include "ui/credits/openaddress.h"

#include "platform/platform.h"

#include <QCoreApplication>

namespace orvistan::ui {

void openAddress(platform::Platform& platform, QWidget* owner, const QString& address) {
    const auto failure = platform.shellExecute(owner, QStringLiteral("Open"), address, QString(),
                                               QString(), platform::vbShowMaximized);
    if (!failure)
        return;
    platform.messageBox(
        owner,
        QCoreApplication::translate("orvistan", "Cannot open %1:\n%2.").arg(address, *failure),
        platform::vbCritical, platform::applicationTitle);
}

} // namespace orvistan::ui
