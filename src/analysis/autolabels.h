#pragma once

#include "storage/inputfile.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvistan::analysis {

// What the automatic choice settled on for one kind a write asks for.
struct KindChoice {
    std::size_t kind = 0; // index into pe::iconKinds()
    std::string label;    // the label that makes the choice
    bool first = true;    // the first match, else the last
    std::string reason;   // why, in words
    bool shown = true;    // whether the desktop shows the chosen match
};

// Why no match of a kind can be chosen.
struct NoChoice {
    std::size_t kind = 0;
    std::string reason;
};

// The label for each kind a write asks for whose match is an image of the desktop's icon group,
// as values: each front end words them itself.
struct AutoLabels {
    std::array<std::string, 2> labels; // 32x32, 16x16; empty for a kind not asked for
    std::vector<KindChoice> chosen;    // the kinds chosen, in order
    std::optional<NoChoice> refusal;   // the kind it cannot choose for; then nothing may be written
};

// Scans the whole program in slices for its first and last matches; throws FileError.
[[nodiscard]] AutoLabels chooseAutoLabels(const storage::InputFile& program, bool want32,
                                          bool want16);

} // namespace orvistan::analysis
