#pragma once

#include "transplant/outcome.h"
#include "transplant/windowstate.h"

#include <vector>

namespace orvistan {

struct WriteOutcome {
    // One outcome per transplant that ran, in order: the 32x32 one first.
    std::vector<StepOutcome> steps;

    [[nodiscard]] bool succeeded() const;
};

// "Write File": one transplant per checked box. With both checked the 16x16 image goes into the
// result of the 32x32 transplant, so one file carries both; when that transplant wrote nothing,
// the 16x16 one finds no program there ("Invalid program file.") and writes nothing either, so
// no result ever holds half of a command's change.
[[nodiscard]] WriteOutcome WriteFile(const WindowValues& window);

} // namespace orvistan
