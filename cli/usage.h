#pragma once

#include <stdexcept>
#include <string>

namespace orvistan::cli {

// A command line that cannot be run as given; main prints it with a hint and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prints "orvistan-cli: " and the line to standard error.
void complain(const std::string& line);

// --quiet: a command's report on standard output goes nowhere (JSON asked for with --json still
// goes out), and its lines on standard error are held back and shown only if it fails, so a
// script hears nothing from a command that did what it was asked.
void beQuiet(bool keepStandardOutput);
// Shows what --quiet held back when status is not success, and ends the quiet either way.
void endQuiet(int status);

} // namespace orvistan::cli
