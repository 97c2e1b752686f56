#pragma once

#include "platform/platform.h"

#include <QIcon>

namespace orvistan::ui {

[[nodiscard]] QIcon applicationIcon();
// A toolbar picture by its place in the image list, from 1.
[[nodiscard]] QIcon toolbarPicture(int index);
[[nodiscard]] QIcon leftArrow();
[[nodiscard]] QIcon rightArrow();

// The icons the three boxes start with; the slots' are of the slot's kind, so a write passes the
// slot test before any icon file was chosen.
[[nodiscard]] platform::Picture startingOriginal();
[[nodiscard]] platform::Picture startingIcon32();
[[nodiscard]] platform::Picture startingIcon16();

} // namespace orvistan::ui
