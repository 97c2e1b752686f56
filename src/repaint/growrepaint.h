#pragma once

#include "grow/grow.h"
#include "repaint/repaint.h"

#include <memory>
#include <string>
#include <vector>

// Repainting with room to grow: when the chosen icon group cannot give every size the desktop
// draws in full colour (or there is no group), the standard sizes are made from the pictures and
// the resource section grows to hold them.
namespace orvistan::repaint {

// Pictures read once for one click or command, for every plan made of them.
struct Preloaded {
    LoadedPictures pictures;
    LoadedPictures smallPictures;
};

struct GrowRequest {
    Request repaint; // original, result, pictures, group (desktop or one group), dry run
    bool moveAppendedData = false;
    // The pictures already read (an earlier outcome's), so they are not read again; else they
    // are read from repaint.pictures and repaint.smallPictures.
    std::shared_ptr<const Preloaded> loaded;
};

enum class GrowStatus {
    InPlace, // the group's own bytes give every standard size in full colour: repaint in place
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

// A size the desktop draws that a repaint in place would give fewer colours than the picture has.
struct CutSide {
    std::uint32_t side = 0;
    std::uint32_t colours = 0;
};

struct GrowOutcome {
    GrowStatus status = GrowStatus::Failed;
    Outcome failure; // Failed: status, path and reason as repaint words them; sources always
    grow::Plan plan;
    std::string group; // the group replaced or made, as stored
    bool groupExisted = false;
    // Standard sizes that the group's bytes, shared out anew, would not give in full colour:
    // no image of the size, or one cut to fewer colours (those also in cutSides).
    std::vector<std::uint32_t> missingSides;
    std::vector<CutSide> cutSides;
    // The pictures as read, for the repaint in place that follows an InPlace outcome.
    std::shared_ptr<const Preloaded> loaded;
    std::vector<GrownImage> images;
    std::vector<std::string> notes; // from the replace
    // Planned: why the result could not be written, when it could not.
    std::optional<std::string> resultUnwritable;
};

[[nodiscard]] GrowOutcome growRepaint(const GrowRequest& request);

// The request's pictures read once, to serve every repaint and plan of one command: a picture
// that cannot be read is recorded in its list's failure, and the small pictures are not read
// after a failure of the others. nullptr when there are no pictures, or reading them stopped
// with an error that a repaint reports in its own words (the repaint then reads them itself).
[[nodiscard]] std::shared_ptr<const Preloaded> preloadPictures(const Request& request);

// The repaint in place of request, with the pictures loaded already when loaded holds them; a
// picture loaded holds as unreadable ends it as a picture that cannot be read.
[[nodiscard]] Outcome repaintLoaded(const Request& request,
                                    const std::shared_ptr<const Preloaded>& loaded);

} // namespace orvistan::repaint
