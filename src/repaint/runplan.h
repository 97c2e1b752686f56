#pragma once

#include "repaint/landing.h"
#include "repaint/listing.h"
#include "repaint/repaint.h"
#include "repaint/ways.h"
#include "storage/inputfile.h"

// The second step of a repaint: each run of a group's images shared out among them the best ways
// its bytes allow (giving the group the standard sizes it lacks where that costs the others no
// colours), the chosen ways made, and their patches landed; then every other image in its own
// bytes.
namespace orvistan::repaint {

// large serves the images larger than 16x16, small the rest. Each row of outcome gets what it
// became; landing gets the patches that write it.
void planAndEncode(const Request& request, const Listing& listing, Outcome& outcome,
                   const storage::InputFile& original, Pictures& large, Pictures& small,
                   Landing& landing);

} // namespace orvistan::repaint
