#include "platform/picturefile.h"

#include "transplant/picturekind.h"

#include <QFile>
#include <QImageReader>

namespace orvistan {

std::optional<Picture> loadPictureFile(const QString& path) {
    if (path.isEmpty())
        return Picture{};
    // The kind comes from the same rule the command line applies to an icon file, so both give
    // the same message for the same file; Qt only draws it.
    // Read through QFile, so the program's built-in pictures load the same way.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.isReadable() || file.isSequential())
        return std::nullopt;
    const QByteArray head = file.read(1024);
    const auto kind =
        pictureKindOf(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                static_cast<std::size_t>(head.size())),
                      static_cast<std::uint64_t>(file.size()));
    file.close();
    if (!kind)
        return std::nullopt;
    Picture picture;
    picture.type = static_cast<PictureType>(static_cast<int>(*kind));
    if (*kind == PictureKind::Icon) {
        // The picture is the file's first image, shown at its own size.
        QImageReader reader(path, "ico");
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        picture.image = reader.read();
    } else if (*kind == PictureKind::Bitmap) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        picture.image = reader.read();
    }
    return picture;
}

} // namespace orvistan
