#pragma once

#include "analysis/scanreport.h"

#include <string>

namespace orvistan::cli {

// The choice a label of a scan report makes: its first match or its last.
using ScanChoice = decltype(analysis::LabelReplacement::choice);

// Which match a last operation replaces, as scan's text and its JSON both name it.
inline std::string choiceText(ScanChoice choice) {
    return choice == ScanChoice::First ? "first" : choice == ScanChoice::Last ? "last" : "none";
}

} // namespace orvistan::cli
