#pragma once

#include <QString>

namespace orvistan::ui {

// What "Help" shows: what the tool does and how to use it, in the user's words.
[[nodiscard]] QString helpText();

} // namespace orvistan::ui
