#include "ui/credits/frmexclusive.h"

#include "platform/platform.h"
#include "platform/twips.h"
#include "ui/credits/credits.h"
#include "ui/credits/openaddress.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>

#include <functional>
#include <utility>

namespace orvistan::ui {

namespace {

// At 15 twips to the pixel the client area is 491 x 269 pixels.
constexpr int kClientWidth = 7365;
constexpr int kClientHeight = 4035;
// Every banner box sits this far inside its frame box, so one pixel of the frame shows around it.
constexpr int kFrameInset = 15;

struct BannerLayout {
    QRect frame; // twips, inside the window
    const char* picture;
};

constexpr std::array<BannerLayout, frmExclusive::kBanners> kBannerLayout{{
    {{120, 120, 7110, 1110}, ":/orvistan/banner0.png"},  // 470 x 70 pixels and a border line
    {{840, 2160, 5820, 1740}, ":/orvistan/banner1.png"}, // 384 x 112 pixels and a border line
}};

// Left, top, width and height in twips as laid out for "MS Sans Serif"; each label is kept centred
// on its box, since the fallback face gives it another width.
constexpr std::array<QRect, frmExclusive::kLabels> kLabelLayout{{
    {2235, 1320, 2880, 195},
    {810, 1560, 5730, 195},
    {2040, 1800, 3270, 195},
}};

// Press and release reach the window whatever the button; a click is the left button pressed and
// released over the banner.
class BannerBox : public QLabel {
public:
    // The callbacks keep this class free of banner indexes: the window binds the index into each
    // one when it creates the box.
    BannerBox(QWidget* parent, std::function<void()> down, std::function<void()> up,
              std::function<void()> click)
        : QLabel(parent), m_down(std::move(down)), m_up(std::move(up)), m_click(std::move(click)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            m_leftDown = true;
        m_down();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The press grabs the mouse, so a release outside the banner still arrives here and has to
        // be ruled out by position. The test reads m_leftDown before it is cleared below.
        const bool clicked = event->button() == Qt::LeftButton && m_leftDown &&
                             rect().contains(event->position().toPoint());
        if (event->button() == Qt::LeftButton)
            m_leftDown = false;
        // The frame turns white before the click is handled, so it is already restored when the
        // site is opened.
        m_up();
        if (clicked)
            m_click();
    }

private:
    std::function<void()> m_down;
    std::function<void()> m_up;
    std::function<void()> m_click;
    bool m_leftDown = false;
};

} // namespace

frmExclusive::frmExclusive(platform::Platform& platform, QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      m_platform(platform) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(moreInfoCaption());
    setWindowIcon(QIcon(QStringLiteral(":/orvistan/app.ico")));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    setAutoFillBackground(true);
    setFixedSize(platform::pixelsFromTwips(kClientWidth), platform::pixelsFromTwips(kClientHeight));

    createBanners();
    createLabels();

    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // Without a window manager the window has no frame and no close button: Escape closes it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void frmExclusive::createBanners() {
    for (int i = 0; i < kBanners; ++i) {
        const BannerLayout& layout = kBannerLayout.at(toSlot(i));
        auto* hold = new QWidget(this);
        hold->setGeometry(platform::twips(layout.frame.x(), layout.frame.y(), layout.frame.width(),
                                          layout.frame.height()));
        hold->setAutoFillBackground(true);
        m_picHold.at(toSlot(i)) = hold;
        setFrameColor(i, Qt::white);

        auto* banner = new BannerBox(
            hold, [this, i] { picExclusive_MouseDown(i); }, [this, i] { picExclusive_MouseUp(i); },
            [this, i] { picExclusive_Click(i); });
        banner->setGeometry(platform::twips(kFrameInset, kFrameInset,
                                            layout.frame.width() - 2 * kFrameInset,
                                            layout.frame.height() - 2 * kFrameInset));
        banner->setFrameStyle(QFrame::Box | QFrame::Plain);
        banner->setLineWidth(1);
        QPalette bannerColours = banner->palette();
        bannerColours.setColor(QPalette::Window, Qt::black);
        bannerColours.setColor(QPalette::WindowText, Qt::black);
        banner->setPalette(bannerColours);
        banner->setAutoFillBackground(true);
        banner->setPixmap(QPixmap(QString::fromLatin1(layout.picture)));
        banner->setCursor(Qt::UpArrowCursor);
        m_picExclusive.at(toSlot(i)) = banner;
    }
}

void frmExclusive::createLabels() {
    const std::array<QString, kLabels> texts{producersLabel(), authorLabel(), contactLabel()};
    for (int i = 0; i < kLabels; ++i) {
        const QRect box = kLabelLayout.at(toSlot(i));
        auto* label = new QLabel(texts.at(toSlot(i)), this);
        label->setFont(creditsFont());
        label->setAlignment(Qt::AlignCenter);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->adjustSize();
        const int centre = platform::pixelsFromTwips(box.x() + box.width() / 2);
        label->move(centre - label->width() / 2, platform::pixelsFromTwips(box.y()));
        m_lblLabel.at(toSlot(i)) = label;
    }
}

frmExclusive::~frmExclusive() = default;

// The frame is the strip of the hold box left visible around the banner, so recolouring that box's
// background is enough to change it.
void frmExclusive::setFrameColor(int index, const QColor& color) {
    QWidget* hold = m_picHold.at(toSlot(index));
    QPalette colours = hold->palette();
    colours.setColor(QPalette::Window, color);
    hold->setPalette(colours);
}

void frmExclusive::picExclusive_MouseDown(int index) {
    if (index == 0)
        setFrameColor(index, QColor(80, 80, 80));
    else if (index == 1)
        setFrameColor(index, QColor(80, 0, 0));
}

void frmExclusive::picExclusive_MouseUp(int index) {
    // The range test comes first because at() throws on an index outside the array.
    if (index >= 0 && index < kBanners)
        setFrameColor(index, Qt::white);
}

void frmExclusive::picExclusive_Click(int index) {
    const QString site = siteUrl(index);
    // Covers an index without a site as well as a site address configured as empty.
    if (site.isEmpty())
        return;
    openAddress(m_platform, this, site);
}

} // namespace orvistan::ui
