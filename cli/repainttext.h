#pragma once

#include "repaint/growrepaint.h"
#include "repaint/repaint.h"

// What repaint prints on standard output when no JSON is asked for: the plan of a repaint in
// place, or of a growth, and what was written.
namespace orvistan::cli {

// Each group, its runs and what was traded in them, and each image: its kind, place, source,
// how it was made and what it became, or why it does not fit.
void printPlan(const repaint::Outcome& outcome);

// "Wrote RESULT: N images repainted."
void printWritten(const repaint::Outcome& outcome, const repaint::Request& request);

// Why the group grows, the new images and their sources, where the resources go, and what
// moves after the sections.
void printGrowPlan(const repaint::GrowOutcome& outcome);

// What else the growth changes (the symbol table, the installer, the checksum, the signature),
// and the notes from the replace; on standard output or as complaints.
void printGrowNotes(const repaint::GrowOutcome& outcome, bool dryRun);

// "Wrote RESULT: grown by N bytes, M images."
void printGrowRepaint(const repaint::GrowOutcome& outcome, const repaint::GrowRequest& request);

} // namespace orvistan::cli
