#pragma once

#include "platform/platform.h"

#include <QString>

namespace orvistan::platform {

// The desktop's large icon size: every extracted icon is handed out at this size, as
// ExtractIconA does, so the browser's box always shows a whole icon.
inline constexpr int extractedIconSize = 32;

// ExtractIconA over the project's own PE reader: the icons of a program, DLL or .ico file.
// A file that is neither, or is damaged, counts 0 icons.
[[nodiscard]] int countIcons(const QString& path);
// Icon `index` (from 0); null when there is none or it cannot be decoded.
[[nodiscard]] IconHandle extractIconAt(const QString& path, int index);

} // namespace orvistan::platform
