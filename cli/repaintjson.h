#pragma once

#include "repaint/growrepaint.h"
#include "repaint/repaint.h"

// What repaint prints on standard output with --json, for scripts: one object for a repaint in
// place and one for a growth.
namespace orvistan::cli {

void printJson(const repaint::Outcome& outcome, const repaint::Request& request);

void printGrowJson(const repaint::GrowOutcome& outcome, const repaint::GrowRequest& request);

} // namespace orvistan::cli
