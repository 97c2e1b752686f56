#include "repaintgrow.h"
#include "appendedtext.h"
#include "text/numbertext.h"

#include "commands.h"
#include "programfile.h"
#include "usage.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace orvistan::cli {
namespace {

using grow::Placement;
using grow::Refusal;
using repaint::GrowOutcome;
using repaint::GrowStatus;

std::string sidesText(const std::vector<std::uint32_t>& sides) {
    std::string text;
    for (std::size_t i = 0; i < sides.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(sides[i]) + "x" + std::to_string(sides[i]);
    return text;
}

void printPlan(const GrowOutcome& outcome) {
    const auto& layout = outcome.plan.layout;
    if (outcome.groupExisted) {
        std::cout << "Group \"" << printable(outcome.group) << "\" cannot give "
                  << sidesText(outcome.missingSides) << " in full colour in its own bytes";
        for (const auto& cut : outcome.cutSides)
            std::cout << " (in place, " << cut.side << "x" << cut.side << " would keep "
                      << cut.colours << " colours)";
        std::cout << ": it gets the standard sizes, so the resources grow.\n";
    } else
        std::cout << "The program has no icon group: group \"" << printable(outcome.group)
                  << "\" is made (language " << layout.language << ").\n";
    std::cout << "New images (ids " << layout.newImageIds.front() << "-"
              << layout.newImageIds.back() << "):\n";
    const auto& sources = outcome.failure.sources;
    for (const auto& image : outcome.images) {
        std::cout << "  " << image.side << "x" << image.side << ", "
                  << (image.png ? "PNG" : "32 bits") << ", " << text::bytesText(image.bytes);
        if (image.source) {
            const auto& source = sources[*image.source];
            std::cout << "  <- " << printable(source.path.string());
            if (!source.drawing)
                std::cout << " (" << source.width << "x" << source.height << ")";
            if (image.making == repaint::Making::ScaledDown)
                std::cout << ", averaged down";
            else if (image.making == repaint::Making::ScaledUp)
                std::cout << ", enlarged";
            else if (image.making == repaint::Making::Rendered)
                std::cout << ", rendered";
        }
        std::cout << '\n';
    }
    if (!layout.droppedImageIds.empty())
        std::cout << "The group's old images (" << layout.droppedImageIds.size()
                  << ") leave the resource directory; no other group uses them.\n";
    if (layout.placement == Placement::InPlace)
        std::cout << "Resource section " << printable(layout.section) << " grows in place from "
                  << text::bytesText(layout.oldRawSize) << " to "
                  << text::bytesText(layout.newRawSize) << "; its old bytes stay.\n";
    else
        std::cout << "A new section " << printable(layout.section) << " of "
                  << text::bytesText(layout.newRawSize) << " is added after the last"
                  << (layout.hadResources ? "; the old resources' bytes stay, unused" : "")
                  << (layout.renamedFrom.empty()
                          ? std::string()
                          : " (section " + printable(layout.renamedFrom) + " is renamed " +
                                printable(layout.renamedTo) + ")")
                  << ".\n";
    if (layout.keptInOtherSections > 0)
        std::cout << layout.keptInOtherSections
                  << (layout.keptInOtherSections == 1
                          ? " resource lies in another section than the resource directory's: it "
                            "keeps its address and bytes.\n"
                          : " resources lie in other sections than the resource directory's: "
                            "they keep their addresses and bytes.\n");
    std::cout << "The file grows by " << text::bytesText(layout.growth()) << ", from "
              << layout.oldLength << " to " << layout.newLength << ".\n";
    if (layout.appended.empty()) {
        std::cout << "Nothing follows the sections, so nothing moves.\n";
    } else {
        std::cout << "Moves by " << text::bytesText(layout.tailShift) << ":\n";
        for (const auto& part : layout.appended)
            std::cout << "  " << partText(part) << ", " << text::bytesText(part.length) << " at "
                      << text::hexText(part.offset) << " -> "
                      << text::hexText(part.offset + layout.tailShift) << '\n';
    }
}

void printNotes(const GrowOutcome& outcome, bool dryRun) {
    const auto& layout = outcome.plan.layout;
    if (layout.symbolTableMoves)
        std::cout << "The symbol table pointer " << (dryRun ? "follows" : "followed")
                  << " the symbol table.\n";
    if (layout.installerResealed)
        complain(dryRun ? "the installer's integrity check would be recomputed"
                        : "the installer's integrity check was recomputed");
    if (layout.installerStubGrows)
        complain("an uninstaller this installer writes checks the installer's old stub, so it "
                 "will refuse to start: repaint without --grow keeps it working");
    if (layout.checksumRecomputed)
        std::cout << "The CheckSum " << (dryRun ? "is" : "was") << " recomputed.\n";
    if (layout.certificateMoves)
        complain("the program is signed: its certificate moves with the growth and the security "
                 "directory follows it, but the signature no longer matches: sign it again");
    for (const auto& note : outcome.notes)
        complain(note);
}

void printJson(const GrowOutcome& outcome, const repaint::GrowRequest& request) {
    using json = nlohmann::ordered_json;
    const auto& layout = outcome.plan.layout;
    json out;
    out["original"] = request.repaint.original.string();
    out["result"] = request.repaint.result.string();
    out["status"] = outcome.status == GrowStatus::Grown     ? "grown"
                    : outcome.status == GrowStatus::Planned ? "planned"
                    : outcome.status == GrowStatus::Refused ? "refused"
                                                            : "failed";
    if (outcome.status == GrowStatus::Refused)
        out["message"] =
            repaint::growRefusalText(outcome, request.repaint.original, shownOnTerminal());
    out["group"] = outcome.group;
    out["groupCreated"] = !outcome.groupExisted;
    out["missingSides"] = outcome.missingSides;
    if (outcome.resultUnwritable)
        out["resultUnwritable"] = *outcome.resultUnwritable;
    if (outcome.plan.ok()) {
        out["placement"] = layout.placement == Placement::InPlace ? "in-place" : "new-section";
        out["section"] = layout.section;
        out["oldSectionBytes"] = layout.oldRawSize;
        out["newSectionBytes"] = layout.newRawSize;
        out["oldLength"] = layout.oldLength;
        out["newLength"] = layout.newLength;
        out["growth"] = layout.growth();
        out["appendedShift"] = layout.tailShift;
        json moved = json::array();
        for (const auto& part : layout.appended)
            moved.push_back({{"what", partText(part)},
                             {"offset", part.offset},
                             {"length", part.length},
                             {"to", part.offset + layout.tailShift}});
        out["moved"] = std::move(moved);
        out["newImageIds"] = layout.newImageIds;
        out["droppedImageIds"] = layout.droppedImageIds;
        out["symbolTableMoves"] = layout.symbolTableMoves;
        out["installerResealed"] = layout.installerResealed;
        out["uninstallerBreaks"] = layout.installerStubGrows;
        out["checksumRecomputed"] = layout.checksumRecomputed;
        out["signatureMustBeRenewed"] = layout.certificateMoves;
    }
    std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

} // namespace

std::optional<int>
runGrowRepaint(const repaint::GrowRequest& request, bool json,
               const std::function<std::string(const repaint::Outcome&)>& failureText,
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
            printJson(outcome, request);
        complain(repaint::growRefusalText(outcome, request.repaint.original, shownOnTerminal()));
        return exitMessage;
    case GrowStatus::Planned:
    case GrowStatus::Grown:
        break;
    }
    const bool dryRun = outcome.status == GrowStatus::Planned;
    if (json)
        printJson(outcome, request);
    else
        printPlan(outcome);
    printNotes(outcome, dryRun);
    if (dryRun && outcome.resultUnwritable) {
        complain(unwritableResultText(request.repaint.result.string(), *outcome.resultUnwritable));
        return exitMessage;
    }
    if (!dryRun && !json)
        std::cout << "Wrote " << printable(request.repaint.result.string()) << ": grown by "
                  << text::bytesText(outcome.plan.layout.growth()) << ", " << outcome.images.size()
                  << " images.\n";
    return exitSuccess;
}

std::optional<std::string> growHint(const repaint::Request& request) {
    if (request.group == "all")
        return std::nullopt;
    repaint::GrowRequest asked{request, false};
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
