#include "ui/credits/frmabout.h"

#include "platform/platform.h"
#include "platform/twips.h"
#include "ui/credits/credits.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orvistan::ui {

namespace {

constexpr int kClientWidth = 3015;
constexpr int kClientHeight = 990;
constexpr int kHolderHeight = 1005;
constexpr int kScrollStep = 20;
// The text wraps back to the bottom once its top is within this distance of the range's end.
constexpr int kWrapMargin = 30;
// The credits ask for a tick every millisecond, but the desktop they were paced for delivered one
// every 15.6 ms at best: about 1.6 s from the bottom of the panel to the top. A Linux timer really
// fires every millisecond, which would sweep the text past in a tenth of a second, so the tick
// is held to the pace the credits were written for.
constexpr int kScrollIntervalMs = 16;

// The scroll bar's range and position are 16-bit integers; hold every value to that range.
int toInteger(int value) {
    return std::clamp<int>(value, std::numeric_limits<std::int16_t>::min(),
                           std::numeric_limits<std::int16_t>::max());
}

QPalette blackAndWhite(QPalette palette) {
    // Every colour group, because the disabled panel would otherwise grey its text.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, Qt::black);
        palette.setColor(group, QPalette::Base, Qt::black);
        palette.setColor(group, QPalette::WindowText, Qt::white);
        palette.setColor(group, QPalette::Text, Qt::white);
    }
    return palette;
}

} // namespace

frmAbout::frmAbout(platform::Platform& platform, QWidget* owner)
    : QWidget(owner,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_platform(platform), m_holder(new QWidget(this)), m_vScroll(new QScrollBar(m_holder)),
      m_scrollTimer(new QTimer(m_holder)), m_scrollText(new QTextEdit(m_holder)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("About..."));
    setWindowIcon(QIcon(QStringLiteral(":/orvistan/app.ico")));
    setPalette(blackAndWhite(palette()));
    setAutoFillBackground(true);
    setFixedSize(platform::pixelsFromTwips(kClientWidth), platform::pixelsFromTwips(kClientHeight));

    // The panel only shows the text: it takes neither focus nor mouse input, and clips what
    // scrolls out of it.
    m_holder->setGeometry(platform::twips(0, 0, kClientWidth, kHolderHeight));
    m_holder->setAutoFillBackground(true);
    m_holder->setEnabled(false);

    m_vScroll->setOrientation(Qt::Vertical);
    m_vScroll->setGeometry(platform::twips(0, 0, 255, 615));
    m_vScroll->hide();

    m_scrollText->setGeometry(platform::twips(0, 0, kClientWidth, kHolderHeight));
    m_scrollTextHeight = kHolderHeight;
    m_scrollText->setFrameShape(QFrame::NoFrame);
    m_scrollText->setReadOnly(true);
    m_scrollText->setFocusPolicy(Qt::NoFocus);
    m_scrollText->setTextInteractionFlags(Qt::NoTextInteraction);
    m_scrollText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollText->setFont(creditsFont());
    m_scrollText->document()->setDocumentMargin(0);
    m_scrollText->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    // The text box keeps paragraphs, not line ends: the CR LF pairs become paragraph breaks.
    m_scrollText->setPlainText(aboutText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_scrollText->hide();

    m_scrollTimer->setTimerType(Qt::PreciseTimer);
    m_scrollTimer->setInterval(kScrollIntervalMs);
    connect(m_scrollTimer, &QTimer::timeout, this, &frmAbout::ScrollTimer_Timer);

    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        m_home = screen->availableGeometry().center() - QPoint(width() / 2, height() / 2);
        move(m_home);
    }

    connect(qApp, &QGuiApplication::focusWindowChanged, this, &frmAbout::focusWindowChanged);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    Form_Load();
    m_scrollTimer->start();
}

frmAbout::~frmAbout() = default;

void frmAbout::Form_Load() {
    m_vScroll->setMaximum(toInteger(kHolderHeight));
    m_vScroll->setMinimum(toInteger(-m_scrollTextHeight));
    m_vScroll->setValue(m_vScroll->maximum());
}

void frmAbout::ScrollTimer_Timer() {
    // A tick that fires while an earlier one is yielding is dropped rather than nested, so a fast
    // timer can neither skip positions nor pile up on the stack.
    if (m_ticking)
        return;
    m_ticking = true;
    const QPointer<frmAbout> alive(this);

    m_scrollText->show();
    if (m_vScroll->value() < m_vScroll->minimum() + kWrapMargin) {
        m_vScroll->setValue(m_vScroll->maximum());
        m_platform.yield();
        if (!alive)
            return;
    } else {
        m_vScroll->setValue(toInteger(m_vScroll->value() - kScrollStep));
    }
    m_scrollTextHeight = -m_vScroll->minimum();
    m_scrollTextTop = m_vScroll->value();
    placeScrollText();
    m_platform.yield();
    if (!alive)
        return;
    m_ticking = false;
}

void frmAbout::placeScrollText() {
    m_scrollText->setGeometry(
        platform::pixelsFromTwips(0), platform::pixelsFromTwips(m_scrollTextTop),
        platform::pixelsFromTwips(kClientWidth), platform::pixelsFromTwips(m_scrollTextHeight));
}

void frmAbout::focusWindowChanged(QWindow* now) {
    if (now != nullptr && now == windowHandle()) {
        m_hadFocus = true;
        return;
    }
    // The focus only passes away from the window once it has been here: the main window taking
    // it back as the About button's menu closes happens before the new window is activated, and
    // would otherwise withdraw it as soon as it appears. The focus leaving for another
    // application, or for no window at all, keeps the credits running.
    if (now == nullptr || !m_hadFocus || !isVisible())
        return;
    close();
}

void frmAbout::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window stays where it was placed; undo a move the user makes by dragging its title.
    if (event->spontaneous() && isVisible() && !m_home.isNull() && pos() != m_home)
        move(m_home);
}

void frmAbout::closeEvent(QCloseEvent* event) {
    m_scrollTimer->stop();
    QWidget::closeEvent(event);
}

} // namespace orvistan::ui
