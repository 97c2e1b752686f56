#pragma once

#include "commands.h"

#include <CLI/CLI.hpp>

#include <initializer_list>
#include <string_view>

namespace orvistan::cli {

// Gives a command's parser the house's manners: no help flag of CLI11's own (each command prints
// its own text for -h and --help), options given twice refused.
void houseRules(CLI::App& app);

// Parses args (after the command's name). Any CLI11 error becomes a UsageError worded like the
// rest of orvistan-cli; positionals names the positional arguments, in order, for the message.
void parse(CLI::App& app, Arguments args, std::initializer_list<std::string_view> positionals);

} // namespace orvistan::cli
