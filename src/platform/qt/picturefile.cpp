#include "picturefile.h"

#include <QImageReader>

namespace orvistan {

std::optional<Picture> loadPictureFile(const QString& path) {
    if (path.isEmpty())
        return Picture{};
    QImageReader reader(path, "ico");
    // Decided by the bytes alone: a PNG or BMP named .ico is not an icon.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead())
        return std::nullopt;
    Picture picture;
    picture.type = PictureType::Icon;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            return std::nullopt;
        QImage image = reader.read();
        // A damaged image anywhere makes the whole file unusable, as the desktop refuses it.
        if (image.isNull())
            return std::nullopt;
        picture.images.append(image);
    }
    if (picture.images.isEmpty())
        return std::nullopt;
    picture.image = picture.images.first();
    return picture;
}

} // namespace orvistan
