#pragma once

#include <string_view>

namespace orvistan::transplant {

// What stops a transplant, in the order the tests run; the first failing one is reported.
enum class TransplantMessage { Slot32, Slot16, Paths, Program, Icon };

[[nodiscard]] std::string_view messageText(TransplantMessage message);

} // namespace orvistan::transplant
