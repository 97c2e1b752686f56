#pragma once

#include "platform/platform.h"

#include <QString>

#include <optional>

namespace orvistan::platform {

// LoadPicture for the icon slots: no path gives the empty picture, an .ico file a picture of type
// Icon holding its first image, a bitmap or other raster picture one of type Bitmap, and a file
// that is no picture nullopt (the slot then keeps its picture).
[[nodiscard]] std::optional<Picture> loadPictureFile(const QString& path);

} // namespace orvistan::platform
