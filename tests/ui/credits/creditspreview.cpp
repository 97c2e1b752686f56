// Shows one credits window on a real display for screenshots: "about [ticks]" stops the scroll
// after that many ticks so the picture is repeatable; "rate" reports how fast the scroll timer
// really ticks; "moreinfo [pressed-banner]" holds a banner pressed.
#include "fakeplatform.h"
#include "ui/credits/creditswindows.h"
#include "ui/credits/frmabout.h"
#include "ui/credits/frmexclusive.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication removes the options Qt itself understands from this list, so the program's own
    // words keep their places.
    const QStringList args = app.arguments();
    const QString what = args.value(1, QStringLiteral("about"));

    orvistan::test::FakePlatform platform;
    // A scroll tick yields through the platform; processing events here lets the windows repaint
    // and take input in the middle of a tick.
    platform.onYield = [] { QCoreApplication::processEvents(); };
    // A grey backdrop, so the black windows' edges show on the black virtual screen.
    QWidget backdrop(nullptr, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                  Qt::WindowStaysOnBottomHint);
    QPalette grey = backdrop.palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    backdrop.setPalette(grey);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();

    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("Orvistan!"));
    mainWindow.resize(320, 240);
    mainWindow.move(20, 20);
    mainWindow.show();
    orvistan::ui::CreditsWindows credits(platform, &mainWindow);

    if (what == QLatin1String("moreinfo")) {
        credits.menuClick(QStringLiteral("More Info"));
        bool pressedOk = false;
        const int banner = args.value(2).toInt(&pressedOk);
        // A missing or non-numeric second word leaves pressedOk false, and the window is shown
        // with nothing pressed.
        if (pressedOk) {
            // The delay gives the event loop time to show the window first. No release is sent, so
            // the banner stays pressed for the picture.
            QTimer::singleShot(300, [&credits, banner] {
                QLabel* box = credits.moreInfoWindow()->picExclusive(banner);
                const QPointF at = QRectF(box->rect()).center();
                QMouseEvent press(QEvent::MouseButtonPress, at, box->mapToGlobal(at),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(box, &press);
            });
        }
        return app.exec();
    }

    credits.menuClick(QStringLiteral("About"));
    orvistan::ui::frmAbout* about = credits.aboutWindow();
    // Without a number, or with one that does not parse, this is 0 and the scroll is not stopped.
    const int stopAt = args.value(2, QStringLiteral("0")).toInt();
    int ticks = 0;
    QElapsedTimer clock;
    clock.start();
    // With about as the context object, the connection ends when that window is destroyed. The
    // locals captured by reference outlive it because main stays inside exec().
    QObject::connect(about->scrollTimer(), &QTimer::timeout, about, [&] {
        ++ticks;
        // The first tick at or after two seconds reports and quits: 40 ticks in 2000 ms would
        // print 20 ticks/s.
        if (what == QLatin1String("rate") && clock.elapsed() >= 2000) {
            std::printf("%d ticks in %lld ms: %.0f ticks/s\n", ticks,
                        static_cast<long long>(clock.elapsed()),
                        1000.0 * ticks / static_cast<double>(clock.elapsed()));
            QCoreApplication::quit();
        }
        if (stopAt > 0 && ticks >= stopAt)
            about->scrollTimer()->stop();
    });
    return app.exec();
}
