/*
 * Prints each message box to standard error and counts it in shown.
 */
#include "cliwindowstate.h"

#include <iostream>

namespace orvistan::cli {

void StderrMessages::messageBox(const std::string& text, int, std::string_view) {
    ++shown;
    std::cerr << text << '\n';
}

} // namespace orvistan::cli
