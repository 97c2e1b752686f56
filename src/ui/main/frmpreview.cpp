#include "ui/main/frmpreview.h"

#include "decode/icodecode.h"
#include "platform/nativepath.h"
#include "ui/main/desktopimages.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace orvistan::ui {
namespace {

// Explorer's light and dark themes draw icons over about these.
const QColor lightBackground(0xF3, 0xF3, 0xF3);
const QColor darkBackground(0x20, 0x20, 0x20);
// Room around each picture, so a picture's own edge shows against the background.
constexpr int swatchMargin = 4;

// One picture as the desktop draws it: the chosen image scaled to the size asked for, over a
// background.
class Swatch : public QWidget {
public:
    Swatch(QWidget* parent, QImage image, int size, QColor background)
        : QWidget(parent), m_image(std::move(image)), m_size(size), m_background(background) {
        // The margin goes on both sides: a 16 px picture gets a 24 by 24 widget with a 4 px
        // margin. The fixed size keeps the layout from stretching the picture.
        setFixedSize(size + 2 * swatchMargin, size + 2 * swatchMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_background);
        // A size for which there is no picture still shows its bare background, so its place in
        // the row is kept.
        if (m_image.isNull())
            return;
        // Smoothing is used only when shrinking: a 48 px image drawn at 32 is blended, while a 16
        // px one drawn at 24 keeps its hard pixel edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, m_image.width() > m_size);
        painter.drawImage(QRect(swatchMargin, swatchMargin, m_size, m_size), m_image);
    }

private:
    QImage m_image;
    int m_size;
    QColor m_background;
};

QString depthText(const DrawnImage& image) {
    if (image.png)
        return frmPreview::tr("PNG, %1-bit").arg(image.depth);
    return frmPreview::tr("%1-bit").arg(image.depth);
}

QString problemText(const DesktopImages& icon, const QString& path) {
    switch (icon.problem) {
    case DesktopImages::Problem::None:
        return {};
    case DesktopImages::Problem::NoPath:
        return frmPreview::tr("No program is chosen yet.");
    case DesktopImages::Problem::Unreadable:
        // The reason is held as bytes in the locale's encoding, so it is converted here rather
        // than taken as UTF-8.
        return QString::fromLocal8Bit(icon.reason);
    case DesktopImages::Problem::NotAProgram:
        return frmPreview::tr("%1 is no Windows program.").arg(path);
    case DesktopImages::Problem::NoIcon:
        return frmPreview::tr("%1 has no icon.").arg(path);
    }
    return {};
}

} // namespace

frmPreview::frmPreview(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("frmPreview"));
    // Closing deletes the object, by the Escape shortcut too, so a pointer kept to it is dangling
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Preview - what the desktop draws"));
    auto* layout = new QVBoxLayout(this);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll, 1);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("previewNote"));
    m_note->setWordWrap(true);
    // The note can contain a file path, and plain text keeps a name with angle brackets from being
    // read as markup.
    m_note->setTextFormat(Qt::PlainText);
    layout->addWidget(m_note);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

QString frmPreview::note() const {
    return m_note->text();
}

void frmPreview::showPrograms(const QString& original, const QString& result) {
    // As large as the pictures need, within the screen. Where the screen is too small for the
    // 256-pixel pictures at their size (a high-DPI desktop doubles them), every picture is shown
    // smaller by the same factor, so none is cut and no scroll bar hides half a row. The
    // headings and captions keep their size: what the pictures take is measured apart from them.
    QSize room(1 << 20, 1 << 20);
    const QScreen* shown = screen();
    if (shown)
        room = shown->availableGeometry().size() * 9 / 10;
    // Each program is read once; only the layout is made again at another scale.
    const DesktopImages before = desktopImages(platform::nativePath(original));
    std::optional<DesktopImages> after;
    if (!result.isEmpty() && QFileInfo::exists(result))
        after = desktopImages(platform::nativePath(result));
    const auto wantedAt = [&](double scale, QString& note) {
        m_scale = scale;
        note = layOut(original, result, before, after);
        return m_content->sizeHint() + QSize(40, 40 + (note.isEmpty() ? 0 : 40));
    };
    QString note;
    QSize wanted = wantedAt(1.0, note);
    const QSize whole = wanted;
    if (whole.width() > room.width() || whole.height() > room.height()) {
        const QSize half = wantedAt(0.5, note);
        // What the pictures take grows with the scale; the rest stays.
        const auto fit = [](int space, int atWhole, int atHalf) {
            const double pictures = 2.0 * (atWhole - atHalf);
            const double rest = atWhole - pictures;
            return pictures <= 0 || rest >= space ? 1.0 : (space - rest) / pictures;
        };
        double scale = std::min(fit(room.width(), whole.width(), half.width()),
                                fit(room.height(), whole.height(), half.height()));
        scale = std::clamp(scale, 0.25, 1.0);
        wanted = wantedAt(scale, note);
    }
    resize(wanted.boundedTo(room));
    // A window the user has not placed yet opens in the middle of the screen, all of it on it.
    if (!isVisible() && shown)
        move(shown->availableGeometry().center() - rect().center());
}

QString frmPreview::layOut(const QString& original, const QString& result,
                           const DesktopImages& before, const std::optional<DesktopImages>& after) {
    // The pictures are laid out afresh each time: widgets added to a shown window would stay
    // hidden, and a scroll area shows the widget it is given.
    m_content = new QWidget;
    m_grid = new QGridLayout(m_content);
    m_grid->setHorizontalSpacing(12);
    addRow(0, tr("Original"), original, before, nullptr);

    QString note;
    if (result.isEmpty()) {
        note = tr("No result file is chosen yet.");
    } else if (!after) {
        note = tr("The result %1 is not written yet.").arg(result);
    } else {
        addRow(3, tr("Result"), result, *after, &before);
        if (drawsTheSame(before, *after))
            note = tr("The desktop draws the result's icon exactly as the original's at every "
                      "size: Write File replaces only 16-colour images, which today's desktop "
                      "draws only when nothing richer is there. Use Repaint All Sizes to give "
                      "every image the new picture.");
    }
    setWindowTitle(
        m_scale < 1.0
            ? tr("Preview - what the desktop draws (shown at %1%)").arg(qRound(m_scale * 100))
            : tr("Preview - what the desktop draws"));
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
    m_scroll->setWidget(m_content);
    return note;
}

// Row `row` holds the title, row + 1 the pictures over both backgrounds, row + 2 their captions.
void frmPreview::addRow(int row, const QString& title, const QString& path,
                        const DesktopImages& icon, const DesktopImages* original) {
    const QString side = original ? QStringLiteral("result") : QStringLiteral("original");
    auto* heading = new QLabel(tr("%1: %2").arg(title, path), m_content);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    m_grid->addWidget(heading, row, 0, 1, static_cast<int>(previewSizes.size()));
    if (icon.problem != DesktopImages::Problem::None) {
        auto* problem = new QLabel(problemText(icon, path), m_content);
        problem->setObjectName(side + QStringLiteral(" problem"));
        problem->setTextFormat(Qt::PlainText);
        m_grid->addWidget(problem, row + 1, 0, 1, static_cast<int>(previewSizes.size()));
        return;
    }
    const bool compare = original && original->problem == DesktopImages::Problem::None;
    for (std::size_t i = 0; i < previewSizes.size(); ++i) {
        const DrawnImage& drawn = icon.images[i];
        const int column = static_cast<int>(i);
        const int size = static_cast<int>(drawn.size);
        const QImage image = drawn.ico.empty() ? QImage() : decode::decodeIcoFile(drawn.ico);

        auto* pair = new QWidget(m_content);
        auto* pairLayout = new QHBoxLayout(pair);
        pairLayout->setContentsMargins(0, 0, 0, 0);
        pairLayout->setSpacing(0);
        for (const bool dark : {false, true}) {
            auto* swatch =
                new Swatch(pair, image, std::max(1, static_cast<int>(size * m_scale + 0.5)),
                           dark ? darkBackground : lightBackground);
            swatch->setObjectName(
                QStringLiteral("%1 %2 %3")
                    .arg(side)
                    .arg(size)
                    .arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
            pairLayout->addWidget(swatch, 0, Qt::AlignBottom);
        }
        m_grid->addWidget(pair, row + 1, column, Qt::AlignLeft | Qt::AlignBottom);

        QStringList lines{tr("%1 px").arg(size)};
        if (drawn.width == 0)
            lines << tr("no image");
        else
            lines << tr("%1x%2, %3").arg(drawn.width).arg(drawn.height).arg(depthText(drawn));
        if (drawn.width != 0 && drawn.ico.empty())
            lines << tr("missing from the file");
        if (compare)
            lines << (drawsDifferently(original->images[i], drawn)
                          ? tr("differs from\nthe original")
                          : tr("same as\nthe original"));
        auto* caption = new QLabel(lines.join(QLatin1Char('\n')), m_content);
        caption->setObjectName(QStringLiteral("%1 %2 caption").arg(side).arg(size));
        caption->setTextFormat(Qt::PlainText);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_grid->addWidget(caption, row + 2, column, Qt::AlignLeft | Qt::AlignTop);
    }
}

} // namespace orvistan::ui
