#pragma once

#include "pe/icondirectory.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Which icon groups a user's words name, one rule for every command that takes them.
namespace orvistan::pe {

// What may be asked for: an in-place repaint may take every group at once; growing gives one
// group the standard sizes, so there "all" is only a name like any other.
enum class GroupAsk { AnyGroups, OneGroup };

// The groups (indexes into groups) that wanted names: "desktop" the one the desktop shows (none
// when there is no group), "all" every group (AnyGroups only), else the group of that name or
// "#number", or of that bare number. Names are compared as the loader compares them, without
// regard to ASCII case; a name stored exactly as asked wins over one that differs in case.
// nullopt when no group has the name.
[[nodiscard]] std::optional<std::vector<std::size_t>>
chooseGroups(std::span<const IconGroup> groups, std::string_view wanted, GroupAsk ask);

} // namespace orvistan::pe
