/*
 * Keeps a backing image matching the widget's size and shows it on every repaint. Setting a
 * picture, or turning auto-size on while one is held, rebuilds that image from the picture and
 * drops any icons drawn since. A resize instead copies the old pixels onto fresh background.
 */
#include "platform/picturebox.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace orvistan::platform {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    // Qt no longer erases the widget first, so paintEvent has to cover the exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    repaintImage();
}

void PictureBox::setAutoSize(bool on) {
    m_autoSize = on;
    if (on && !m_picture.image.isNull()) {
        resize(m_picture.image.size());
        repaintImage();
    }
}

void PictureBox::setPicture(const Picture& picture) {
    m_picture = picture;
    if (m_autoSize && !m_picture.image.isNull())
        resize(m_picture.image.size());
    repaintImage();
}

void PictureBox::repaintImage() {
    // A zero-sized QImage is null and cannot be painted on, so an empty box gets 1x1.
    const QSize area = size().expandedTo(QSize(1, 1));
    m_image = QImage(area, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(palette().color(backgroundRole()));
    const QImage& shown = m_picture.image;
    if (!shown.isNull()) {
        QPainter painter(&m_image);
        painter.drawImage(QPoint(0, 0), shown);
    }
    update();
}

void PictureBox::clearImage() {
    m_image.fill(palette().color(backgroundRole()));
    update();
}

void PictureBox::drawIcon(int x, int y, const QImage& icon) {
    if (icon.isNull())
        return;
    QImage natural = icon;
    // A 64x64 icon with ratio 2 would otherwise be drawn 32x32; the caller's icon keeps its ratio.
    natural.setDevicePixelRatio(1.0);
    QPainter painter(&m_image);
    painter.drawImage(QPoint(x, y), natural);
    painter.end();
    update();
}

void PictureBox::setPictureFromImage() {
    Picture picture;
    picture.type = PictureType::Bitmap;
    // Icons drawn so far become part of the picture and survive later rebuilds.
    picture.image = m_image.copy();
    setPicture(picture);
}

void PictureBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(backgroundRole()));
    painter.drawImage(event->rect().topLeft(), m_image, event->rect());
}

void PictureBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // For a hidden box the event can arrive after repaintImage has already built this size.
    if (m_image.size() == size())
        return;
    // What was drawn stays where it was; new room shows the background.
    QImage grown(size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    grown.fill(palette().color(backgroundRole()));
    QPainter painter(&grown);
    painter.drawImage(QPoint(0, 0), m_image);
    painter.end();
    m_image = grown;
    update();
}

} // namespace orvistan::platform
