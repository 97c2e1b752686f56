#include "repaintgrow.h"

#include "commands.h"
#include "programfile.h"
#include "repaintjson.h"
#include "repainttext.h"
#include "repaintwording.h"
#include "text/numbertext.h"
#include "usage.h"

#include <iostream>

namespace orvistan::cli {

using repaint::GrowOutcome;
using repaint::GrowStatus;

std::optional<int> runGrowRepaint(const repaint::GrowRequest& request, bool json,
                                  std::shared_ptr<const repaint::Preloaded>& loaded) {
    const GrowOutcome outcome = repaint::growRepaint(request);
    loaded = outcome.loaded;
    switch (outcome.status) {
    case GrowStatus::InPlace:
        if (!json)
            std::cout << "Group \"" << printable(outcome.group)
                      << "\" can give every standard size in full colour in its own bytes: it is "
                         "repainted in place.\n";
        return std::nullopt;
    case GrowStatus::Failed:
        complain(failureText(outcome.failure));
        return exitMessage;
    case GrowStatus::Refused:
        if (json)
            printGrowJson(outcome, request);
        complain(growRefusalText(outcome, request.repaint.original));
        return exitMessage;
    case GrowStatus::Planned:
    case GrowStatus::Grown:
        break;
    }
    const bool dryRun = outcome.status == GrowStatus::Planned;
    if (json)
        printGrowJson(outcome, request);
    else
        printGrowPlan(outcome);
    printGrowNotes(outcome, dryRun);
    if (dryRun && outcome.resultUnwritable) {
        complain(unwritableResultText(request.repaint.result.string(), *outcome.resultUnwritable));
        return exitMessage;
    }
    if (!dryRun && !json)
        printGrowRepaint(outcome, request);
    return exitSuccess;
}

std::optional<std::string> growHint(const repaint::Request& request,
                                    const std::shared_ptr<const repaint::Preloaded>& loaded) {
    if (request.group == "all")
        return std::nullopt;
    repaint::GrowRequest asked{request, false, loaded};
    asked.repaint.dryRun = true;
    const GrowOutcome plan = repaint::growRepaint(asked);
    if (plan.status != GrowStatus::Planned)
        return std::nullopt;
    const std::string growth = text::bytesText(plan.plan.layout.growth());
    std::vector<std::uint32_t> sides;
    for (const auto& image : plan.images)
        sides.push_back(image.side);
    if (!plan.groupExisted)
        return "with --grow, the program gets an icon group with " + sidesText(sides) +
               " in full colour, and the file grows by " + growth;
    return "the icon group \"" + printable(plan.group) + "\" cannot give " +
           sidesText(plan.missingSides) +
           " in full colour in its own bytes; with --grow it gets every standard size (" +
           sidesText(sides) + "), and the file grows by " + growth;
}

} // namespace orvistan::cli
