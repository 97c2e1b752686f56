#include "platform/filedrop.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

namespace orvistan::platform {

QStringList droppedFiles(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr || !data->hasUrls())
        return paths;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(QDir::toNativeSeparators(url.toLocalFile()));
    }
    return paths;
}

} // namespace orvistan::platform
