#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvistan::cli {

// The last-operation label that text names without regard to case, in its own spelling.
[[nodiscard]] std::optional<std::string_view> canonicalLastOperation(std::string_view text);

// "ASPack, Assembly, C++, Delphi, NeoLite, Visual Basic"
[[nodiscard]] std::string lastOperationList();

} // namespace orvistan::cli
