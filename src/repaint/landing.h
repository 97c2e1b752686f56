#pragma once

#include "repaint/listing.h"
#include "repaint/repaint.h"
#include "repaint/runs.h"
#include "storage/inputfile.h"
#include "storage/replace.h"

#include <vector>

// The last step of a repaint: the new images as patches of the original's bytes, checked for
// what the file's own checks need, then written.
namespace orvistan::repaint {

struct Landing {
    std::vector<storage::Patch> patches;
};

// The image of a row that fits, in its own bytes as they stand.
void landInOwnBytes(PlanRow& row, Landing& landing);

// A run written anew: its rows' images (each row's encoded bytes) in file order, each on the
// run's alignment, zeros between, with each image's data entry (RVA and size) and directory
// entry.
void landDivided(const Run& run, std::vector<PlanRow>& rows, const Listing& listing,
                 Landing& landing);

// The outcome of the repaint: planned (a dry run), written, or why nothing was written.
[[nodiscard]] Outcome land(const Request& request, const storage::InputFile& original,
                           Landing landing, Outcome outcome);

} // namespace orvistan::repaint
