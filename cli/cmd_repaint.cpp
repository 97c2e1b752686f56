/*
 * Repaints a program's icons from the given pictures and reports the outcome as text or JSON.
 * runRepaint fills one Options from the command line, checks it in takePositionals and loads the
 * pictures once. With --grow it first tries runGrowRepaint; without a status from there, it
 * repaints in place and report prints the outcome. close then settles the exit status.
 */
#include "commandline.h"
#include "commands.h"
#include "programfile.h"
#include "repaint/growrepaint.h"
#include "repaint/repaint.h"
#include "repaint/wording.h"
#include "repaintgrow.h"
#include "repainthelp.h"
#include "repaintjson.h"
#include "repainttext.h"
#include "repaintwording.h"
#include "usage.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace orvistan::cli {
namespace {

using repaint::Outcome;
using repaint::Status;

// The parser writes straight into these fields, the ones of request included, so the object must
// outlive the parse.
struct Options {
    repaint::Request request;
    bool grow = false;
    bool moveAppendedData = false;
    bool json = false;
};

// The positionals into the request; a command line that cannot be run is a usage error.
void takePositionals(const CommandLine& line, Options& options) {
    // Two paths and at least one picture are needed; this also makes the access to [1] and the
    // begin() + 2 below valid.
    if (line.positionals().size() < 3)
        throw UsageError("missing arguments: expected ORIGINAL RESULT PICTURE...");
    const std::string& result = line.positionals()[1];
    const std::vector<std::string> pictures(line.positionals().begin() + 2,
                                            line.positionals().end());
    if (options.request.group.empty())
        throw UsageError("repaint: --group needs desktop, all, or a group's name or #number");
    // Must come before the pictures are loaded or anything is written, since it refuses a result
    // path that would overwrite an input.
    refuseResultOverInput(result, pictures);
    options.request.original = line.positionals()[0];
    options.request.result = result;
    for (const auto& picture : pictures)
        options.request.pictures.emplace_back(picture);
    if (options.moveAppendedData && !options.grow)
        throw UsageError("repaint: --move-appended-data needs --grow");
    if (options.grow && options.request.group == "all")
        throw UsageError("repaint: --grow gives one icon group the standard sizes, not all");
}

// In place is not all there is: the user hears what growing would add.
void hintGrow(const Options& options, const std::shared_ptr<const repaint::Preloaded>& loaded) {
    if (!options.grow)
        if (const auto hint = growHint(options.request, loaded))
            complain(*hint);
}

// Each image that does not fit, in one line; how many.
std::size_t complainUnfitting(const Outcome& outcome) {
    // Rows that fit, and rows with sameAs set, are neither printed nor counted, so the number
    // matches the lines the user sees.
    std::size_t unfitting = 0;
    for (const auto& row : outcome.rows) {
        if (row.fits() || row.sameAs)
            continue;
        ++unfitting;
        complain(repaint::unfitLine(row, shownOnTerminal()));
    }
    return unfitting;
}

// The closing lines of a repaint in place that ran to its end, and its exit status.
int close(const Outcome& outcome, const Options& options, std::size_t unfitting) {
    // For a plan, unfitting images mean exitMessage unless --skip-unfitting was given, and so does
    // a result that cannot be written; both complaints can appear in one run. Once the file is
    // written, images left out are only mentioned and the status is exitSuccess.
    switch (outcome.status) {
    case Status::Planned:
        if (outcome.resultUnwritable)
            complain(
                unwritableResultText(options.request.result.string(), *outcome.resultUnwritable));
        if (unfitting > 0 && !options.request.skipUnfitting) {
            complain(unfittingText(unfitting, outcome.status));
            return exitMessage;
        }
        return outcome.resultUnwritable ? exitMessage : exitSuccess;
    case Status::Unfitting:
    case Status::NothingFits:
        complain(unfittingText(unfitting, outcome.status));
        return exitMessage;
    case Status::Written:
        if (unfitting > 0)
            complain(unfittingText(unfitting, outcome.status));
        if (!options.json)
            printWritten(outcome, options.request);
        return exitSuccess;
    default:
        return exitMessage;
    }
}

int report(const Outcome& outcome, const Options& options,
           const std::shared_ptr<const repaint::Preloaded>& loaded) {
    // Printed before the failure test, so a caller that asked for JSON gets an object for a failed
    // repaint too.
    if (options.json)
        printJson(outcome, options.request);
    // An empty text means no failure and lets the report go on. A missing icon group is the one
    // failure that still brings the hint about growing.
    if (const auto message = failureText(outcome); !message.empty()) {
        complain(message);
        if (outcome.status == Status::NoIconGroup)
            hintGrow(options, loaded);
        return exitMessage;
    }
    if (!options.json)
        printPlan(outcome);
    const std::size_t unfitting = complainUnfitting(outcome);
    // These go out through complain and not with the plan, so they appear with --json as well.
    for (const auto& note : repaint::integrityNotes(outcome.integrity, options.request.dryRun))
        complain(integrityText(note));
    for (const auto& note : outcome.notes)
        complain(note);
    hintGrow(options, loaded);
    return close(outcome, options, unfitting);
}

} // namespace

int runRepaint(Arguments args) {
    CommandLine line;
    Options options;
    repaint::Request& request = options.request;
    line.app().add_flag("--grow", options.grow);
    line.app().add_flag("--move-appended-data", options.moveAppendedData);
    line.app().add_option("--group", request.group);
    line.app().add_flag("--skip-unfitting", request.skipUnfitting);
    line.app().add_flag("--dry-run", request.dryRun);
    line.app().add_flag("--json", options.json);
    line.app().add_flag("--fix-checksum", request.fixChecksum);
    line.app().add_flag("--keep-layout", request.keepLayout);
    line.parse(args);
    if (line.help()) {
        std::cout << repaintHelp();
        return exitSuccess;
    }
    takePositionals(line, options);

    // Read once: the repaint and the hint of what growing would add draw the same pictures.
    auto loaded = repaint::preloadPictures(request);
    // A returned status ends the run here. An empty one means growing did not settle it, and the
    // repaint in place below takes over with the same loaded pictures.
    if (options.grow)
        if (const auto status =
                runGrowRepaint({request, options.moveAppendedData, loaded}, options.json, loaded))
            return *status;
    return report(repaint::repaintLoaded(request, loaded), options, loaded);
}

} // namespace orvistan::cli
