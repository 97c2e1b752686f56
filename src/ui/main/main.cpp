#include "ui/main/frmmain.h"
#include "ui/main/startupcheck.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
    if (!orvistan::ui::displayAvailable())
        return orvistan::ui::reportNoDisplay();
    orvistan::ui::exitCleanlyOnFatalStartupErrors();
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName(QStringLiteral("Orvistan!"));
    QApplication::setApplicationVersion(QStringLiteral(ORVISTAN_VERSION));
    // Lets Wayland docks match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Orvistan"));
    // A file manager's "Open With" hands over the program to open.
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Give a Windows program a new icon."));
    options.addHelpOption();
    options.addVersionOption();
    options.addPositionalArgument(QStringLiteral("PROGRAM"),
                                  QStringLiteral("The program to open as the original file."));
    options.process(app);
    const auto platform = orvistan::platform::makeQtPlatform();
    orvistan::ui::frmMain window(*platform);
    window.show();
    if (const QStringList files = options.positionalArguments(); !files.isEmpty())
        window.openOriginal(files.front());
    return QApplication::exec();
}
