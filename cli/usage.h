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

} // namespace orvistan::cli
