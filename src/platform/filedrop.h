#pragma once

#include <QStringList>

class QMimeData;

namespace orvistan::platform {

// The local paths of the files a drop carries, in the order given, the first one first; empty
// when the drop carries no files (dragged text, web links).
[[nodiscard]] QStringList droppedFiles(const QMimeData* data);

} // namespace orvistan::platform
