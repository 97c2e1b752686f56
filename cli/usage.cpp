/*
 * Keeps messages on standard error, apart from reports on standard output.
 */
#include "usage.h"

#include <iostream>

namespace orvistan::cli {

void complain(const std::string& line) {
    std::cerr << "orvistan-cli: " << line << '\n';
}

} // namespace orvistan::cli
