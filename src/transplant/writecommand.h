#pragma once

#include "transplant/outcome.h"
#include "transplant/writerequest.h"

#include <vector>

namespace orvistan::transplant {

struct WriteOutcome {
    // One outcome per transplant that ran, in order: the 32x32 one first.
    std::vector<StepOutcome> steps;

    [[nodiscard]] bool succeeded() const;
};

// "Write File": one transplant per kind the request replaces, the 32x32 one first. With both the
// 16x16 image is looked for in the program as the 32x32 change leaves it, and both land in the
// result with one replace; when the 16x16 step fails, the 32x32 change lands alone. When the 32x32
// step wrote nothing, the 16x16 one finds no program ("Invalid program file.") and writes nothing
// either, so no result ever holds half of what a step changed.
[[nodiscard]] WriteOutcome WriteFile(const WriteRequest& request);

} // namespace orvistan::transplant
