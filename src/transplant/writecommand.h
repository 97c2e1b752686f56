#pragma once

#include "transplant/messages.h"
#include "transplant/transplant.h"
#include "transplant/windowstate.h"

namespace orvistan {

struct WriteOutcome {
    bool ran32 = false;
    bool ran16 = false;
    TransplantOutcome image32 = TransplantOutcome::Refused;
    TransplantOutcome image16 = TransplantOutcome::Refused;

    [[nodiscard]] bool succeeded() const {
        return (ran32 || ran16) && (!ran32 || image32 == TransplantOutcome::Written) &&
               (!ran16 || image16 == TransplantOutcome::Written);
    }
};

// "Write File": one transplant per checked box. With both checked the 16x16 image goes into the
// result of the 32x32 transplant, so one file carries both; when that transplant wrote nothing,
// it goes into the original program instead, never into a result left from an earlier run.
WriteOutcome WriteFile(const WindowState& window, MessageSink& messages);

} // namespace orvistan
