#include "platform/picturefile.h"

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
    // The picture is the file's first image, shown at its own size.
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    Picture picture;
    picture.type = PictureType::Icon;
    picture.image = std::move(image);
    return picture;
}

} // namespace orvistan
