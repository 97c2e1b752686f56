#include "frmmain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvistan!"));
    QApplication::setApplicationVersion(QStringLiteral(ORVISTAN_VERSION));
    const auto platform = orvistan::makeQtPlatform();
    orvistan::frmMain window(*platform);
    window.show();
    return QApplication::exec();
}
