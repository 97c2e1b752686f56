#include "ui/main/startupcheck.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace orvistan::ui {
namespace {

constexpr int exitNoDisplay = 1;

// A variable set to nothing counts as not set.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

void fatalToExit(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    // Qt aborts once a handler returns from a fatal message, so the process ends here instead,
    // without running exit handlers.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "orvistan: cannot show the window; orvistan-cli does the same job "
                             "without one.\n");
        std::fflush(stderr);
        ::_exit(exitNoDisplay);
    }
}

} // namespace

bool displayAvailable() {
    // A platform chosen by hand may need no display.
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

int reportNoDisplay() {
    std::fprintf(stderr,
                 "orvistan: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                 "is set).\nStart it from a desktop session, or under xvfb-run; orvistan-cli does "
                 "the same job without a display.\n");
    return exitNoDisplay;
}

void exitCleanlyOnFatalStartupErrors() {
    qInstallMessageHandler(fatalToExit);
}

} // namespace orvistan::ui
