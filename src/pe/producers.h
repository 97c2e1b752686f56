#pragma once

#include <array>
#include <string_view>

// Where the tools that produce a program leave its own icon when the file holds more than one
// copy of an image: a label names the tool (the "last operation" on the program), and says which
// match of an image's header is the program's.
namespace orvistan::pe {

// The labels, in the order they are offered.
inline constexpr std::array<std::string_view, 6> lastOperationLabels = {
    "ASPack", "Assembly", "C++", "Delphi", "NeoLite", "Visual Basic"};

enum class BlockChoice { None, First, Last };

// Which match a label replaces: the tools that append their own copy of the icon data put the
// program's icon last. Compared exactly; any other text chooses none.
[[nodiscard]] BlockChoice choiceFor(std::string_view label);

} // namespace orvistan::pe
