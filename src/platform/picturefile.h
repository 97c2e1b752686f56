#pragma once

#include "platform/platform.h"

#include <QString>

#include <optional>

namespace orvistan {

// LoadPicture for the icon slots: no path gives the empty picture, an .ico file a picture of type
// Icon holding its first image, anything else nullopt.
[[nodiscard]] std::optional<Picture> loadPictureFile(const QString& path);

} // namespace orvistan
