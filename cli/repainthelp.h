#pragma once

#include <string_view>

namespace orvistan::cli {

// What repaint --help prints.
[[nodiscard]] std::string_view repaintHelp();

} // namespace orvistan::cli
