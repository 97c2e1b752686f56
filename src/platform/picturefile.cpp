#include "platform/picturefile.h"

#include "decode/icodecode.h"
#include "platform/nativepath.h"
#include "repaint/sources.h"
#include "transplant/picturekind.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <filesystem>

namespace orvistan::platform {
namespace {

// The larger of the window's two picture slots; a drawing, which has no pixels of its own, is
// drawn to fit it.
constexpr std::uint32_t largestSlot = 32;

// A picture that is no icon file is read by the same bounded loader a repaint uses: a drawing
// opens nothing outside itself, and a raster picture is held to the pixel budget and the decoders'
// limits. nullopt when that loader refuses it.
std::optional<QImage> boundedPicture(const QString& path) {
    const auto loaded = repaint::loadPictures({nativePath(path)});
    if (loaded.failure || loaded.sources.empty())
        return std::nullopt;
    const repaint::Source& source = loaded.sources.front();
    try {
        if (!source.scalable())
            return decode::toQImage(source.image);
        const auto longer = static_cast<std::uint32_t>(std::max(source.width(), source.height()));
        const auto side = [longer](int length) {
            return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(length) * largestSlot /
                                                  std::max(longer, 1u));
        };
        return decode::toQImage(repaint::pictureFor(source, repaint::Making::Rendered,
                                                    side(source.width()), side(source.height())));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<Picture> loadPictureFile(const QString& path) {
    if (path.isEmpty())
        return Picture{};
    // The kind comes from the same rule the command line applies to an icon file, so both give
    // the same message for the same file. The head and an icon file are read through QFile, so
    // the program's built-in icon files load the same way.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.isReadable() || file.isSequential())
        return std::nullopt;
    const QByteArray head = file.read(1024);
    const auto kind =
        transplant::pictureKindOf(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                            static_cast<std::size_t>(head.size())),
                                  static_cast<std::uint64_t>(file.size()));
    file.close();
    if (!kind)
        return std::nullopt;
    Picture picture;
    picture.type = *kind;
    if (*kind == transplant::PictureKind::Icon) {
        // The picture is the file's first image, shown at its own size.
        QImageReader reader(path, "ico");
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        picture.image = reader.read();
    } else if (*kind == transplant::PictureKind::Bitmap) {
        auto image = boundedPicture(path);
        if (!image)
            return std::nullopt;
        picture.image = std::move(*image);
    }
    return picture;
}

} // namespace orvistan::platform
