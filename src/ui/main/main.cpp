/*
 * Starts the program, checking for a display before Qt is touched.
 */
#include "ui/main/frmmain.h"
#include "ui/main/startupcheck.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    if (!orvistan::displayAvailable())
        return orvistan::reportNoDisplay();
    orvistan::exitCleanlyOnFatalStartupErrors();
    QApplication app(argc, argv);
    // The handler that exits on fatal messages covers only the construction of QApplication; null
    // restores Qt's own.
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("Orvistan!"));
    QApplication::setApplicationVersion(QStringLiteral(ORVISTAN_VERSION));
    // Lets Wayland docks match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Orvistan"));
    // Declared before the window, so it outlives it.
    const auto platform = orvistan::makeQtPlatform();
    orvistan::frmMain window(*platform);
    window.show();
    return QApplication::exec();
}
