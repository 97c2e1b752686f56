#pragma once

#include "repaint/growrepaint.h"

#include <memory>
#include <optional>
#include <string>

namespace orvistan::cli {

// repaint --grow: grows the resources when the group cannot give the standard sizes in full
// colour, and tells what was done; nullopt when the group can, so the repaint goes on in place,
// with the pictures already read left in loaded.
[[nodiscard]] std::optional<int> runGrowRepaint(const repaint::GrowRequest& request, bool json,
                                                std::shared_ptr<const repaint::Preloaded>& loaded);

// What --grow would add to a repaint made without it, in one line naming --grow: nullopt when
// the group gives every standard size in full colour in place, or growing it is not possible.
// The pictures already read are taken from loaded when it holds them.
[[nodiscard]] std::optional<std::string>
growHint(const repaint::Request& request, const std::shared_ptr<const repaint::Preloaded>& loaded);

} // namespace orvistan::cli
