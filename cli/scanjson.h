#pragma once

#include "analysis/scanreport.h"

#include <cstddef>
#include <string>

namespace orvistan::cli {

// scan --json: the program's map, its desktop icon, every match of each kind and what each last
// operation replaces, as one object on standard output.
void printScanJson(const std::string& path, std::size_t size, const analysis::ScanReport& report);

} // namespace orvistan::cli
