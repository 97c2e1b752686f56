#include "platform/iconextract.h"

#include "decode/icodecode.h"
#include "pe/iconreader.h"
#include "platform/nativepath.h"

#include <QFile>

#include <limits>
#include <memory>

namespace orvistan::platform {

int countIcons(const QString& path) {
    if (path.isEmpty())
        return 0;
    const auto icons = pe::listIcons(nativePath(path));
    if (!icons)
        return 0;
    // Clamped before the cast, since a larger size_t would not fit an int.
    constexpr auto most = static_cast<std::size_t>(std::numeric_limits<int>::max());
    return static_cast<int>(std::min(icons->size(), most));
}

IconHandle extractIconAt(const QString& path, int index) {
    if (path.isEmpty() || index < 0)
        return nullptr;
    const auto bytes = pe::iconAsIcoFile(nativePath(path), static_cast<std::size_t>(index));
    if (!bytes)
        return nullptr;
    QImage image = decode::decodeIcoFile(*bytes);
    if (image.isNull())
        return nullptr;
    if (image.width() != extractedIconSize || image.height() != extractedIconSize)
        image = image.scaled(extractedIconSize, extractedIconSize, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return std::make_shared<const QImage>(std::move(image));
}

} // namespace orvistan::platform
