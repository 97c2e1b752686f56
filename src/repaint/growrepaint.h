#pragma once

#include "grow/grow.h"
#include "repaint/repaint.h"

#include <string>
#include <vector>

// Repainting with room to grow: when the chosen icon group cannot give every size the desktop
// draws in full colour (or there is no group), the standard sizes are made from the pictures and
// the resource section grows to hold them.
namespace orvistan::repaint {

struct GrowRequest {
    Request repaint; // original, result, pictures, group (desktop or one group), dry run
    bool moveAppendedData = false;
};

enum class GrowStatus {
    InPlace, // the group already holds every standard size in full colour: repaint in place
    Grown,   // written
    Planned, // a dry run: the plan, nothing written
    Refused, // the growth cannot be made safely: plan.refusal says why; nothing written
    Failed,  // failure says why (a picture, the files, the group asked for)
};

// One new image and where its picture came from.
struct GrownImage {
    std::uint32_t side = 0;
    bool png = false;
    std::size_t bytes = 0;
    std::optional<std::size_t> source; // index into failure.sources
    Making making = Making::Exact;
};

struct GrowOutcome {
    GrowStatus status = GrowStatus::Failed;
    Outcome failure; // Failed: status, path and reason as repaint words them; sources always
    grow::Plan plan;
    std::string group; // the group replaced or made, as stored
    bool groupExisted = false;
    // Standard sizes that neither the group nor its bytes shared out anew give in full colour.
    std::vector<std::uint32_t> missingSides;
    std::vector<GrownImage> images;
    std::vector<std::string> notes; // from the replace
    // Planned: why the result could not be written, when it could not.
    std::optional<std::string> resultUnwritable;
};

[[nodiscard]] GrowOutcome growRepaint(const GrowRequest& request);

} // namespace orvistan::repaint
