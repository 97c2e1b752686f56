#pragma once

#include "storage/inputfile.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvistan::analysis {

// What "--last-operation auto" settles on for each kind a write asks for: the label whose match
// is an image of the desktop's icon group, with the reasons in words.
struct AutoLabels {
    std::array<std::string, 2> labels;  // 32x32, 16x16; empty for a kind not asked for
    std::vector<std::string> reasons;   // one line per kind chosen, and warnings
    std::optional<std::string> refusal; // why it cannot choose; then nothing may be written
};

// Scans the whole program in slices for its first and last matches; throws FileError.
[[nodiscard]] AutoLabels chooseAutoLabels(const storage::InputFile& program, bool want32,
                                          bool want16);

} // namespace orvistan::analysis
