#pragma once

#include "storage/inputfile.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvistan::cli {

// Exit statuses shared by every command.
inline constexpr int exitSuccess = 0;
inline constexpr int exitMessage = 1; // a message was shown, or the input was refused
inline constexpr int exitUsage = 2;

// Each command gets the arguments after its own name.
using Arguments = std::span<const std::string_view>;

int runWrite(Arguments args);
int runScan(Arguments args);
int runVerify(Arguments args);
int runIcons(Arguments args);
int runRepaint(Arguments args);

} // namespace orvistan::cli
