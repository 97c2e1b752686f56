#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

namespace orvistan::platform {

// A path from a window's text as the file system spells it, in the locale's encoding.
[[nodiscard]] inline std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace orvistan::platform
