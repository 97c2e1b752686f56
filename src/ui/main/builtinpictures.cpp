#include "ui/main/builtinpictures.h"

#include "platform/picturefile.h"

#include <QBitmap>
#include <QColor>
#include <QPixmap>

namespace orvistan::ui {
namespace {

// Bitmaps mark their transparent pixels with this silver (&H00C0C0C0&).
const QColor maskColour(0xC0, 0xC0, 0xC0);

QIcon maskedBitmap(const QString& path) {
    QPixmap pixmap(path);
    if (pixmap.isNull())
        return {};
    pixmap.setMask(pixmap.createMaskFromColor(maskColour));
    return QIcon(pixmap);
}

platform::Picture builtIn(const QString& path) {
    return platform::loadPictureFile(path).value_or(platform::Picture{});
}

} // namespace

QIcon applicationIcon() {
    return QIcon(QStringLiteral(":/orvistan/app.ico"));
}

QIcon toolbarPicture(int index) {
    // Picture 4 is a bitmap and needs the mask; an .ico carries its own transparency.
    if (index == 4)
        return maskedBitmap(QStringLiteral(":/orvistan/toolbar/4.bmp"));
    return QIcon(QStringLiteral(":/orvistan/toolbar/%1.ico").arg(index));
}

QIcon leftArrow() {
    return maskedBitmap(QStringLiteral(":/orvistan/arrow-left.bmp"));
}

QIcon rightArrow() {
    return maskedBitmap(QStringLiteral(":/orvistan/arrow-right.bmp"));
}

platform::Picture startingOriginal() {
    return builtIn(QStringLiteral(":/orvistan/start-original.ico"));
}

platform::Picture startingIcon32() {
    return builtIn(QStringLiteral(":/orvistan/start-icon32.ico"));
}

platform::Picture startingIcon16() {
    return builtIn(QStringLiteral(":/orvistan/start-icon16.ico"));
}

} // namespace orvistan::ui
