#pragma once

#include "platform/platform.h"

#include <QImage>
#include <QWidget>

namespace orvistan::platform {

// A picture box with a persistent image (AutoRedraw): its picture is painted into the image, every
// drawing goes into the image too, and a repaint shows the image, so nothing drawn is lost.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    // A box that sizes itself takes the size of every non-empty picture it is given.
    void setAutoSize(bool on);
    [[nodiscard]] bool autoSize() const { return m_autoSize; }

    // Clears the persistent image to the background and paints the picture at 0,0 onto it, at
    // its own size.
    void setPicture(const Picture& picture);
    [[nodiscard]] const Picture& picture() const { return m_picture; }

    [[nodiscard]] const QImage& image() const { return m_image; }

    // DrawIcon: the icon with its top-left corner at x,y of the persistent image, natural size.
    void drawIcon(int x, int y, const QImage& icon);

    // Clears what the box shows to its background, keeping its picture: a slot whose new file
    // could not be read shows nothing rather than the last picture it had.
    void clearImage();

    // The persistent image becomes the box's picture (a bitmap), as Picture = Image does.
    void setPictureFromImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void repaintImage();

    Picture m_picture;
    QImage m_image;
    bool m_autoSize = false;
};

} // namespace orvistan::platform
