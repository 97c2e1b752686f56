#pragma once

#include <QStringView>

namespace orvistan::ui {

// The number a text starts with, as the browser reads its number fields: leading blanks skipped,
// an optional sign, then decimal digits; whatever follows is ignored, and a text that does not
// start with a number reads 0. Values beyond the range saturate.
[[nodiscard]] long long leadingNumber(QStringView text);

} // namespace orvistan::ui
