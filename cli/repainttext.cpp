#include "repainttext.h"

#include "appendedtext.h"
#include "programfile.h"
#include "repaint/wording.h"
#include "repaintwording.h"
#include "text/numbertext.h"
#include "usage.h"

#include <algorithm>
#include <iostream>
#include <string>

namespace orvistan::cli {
namespace {

using repaint::Making;
using repaint::Method;
using repaint::Outcome;
using repaint::PlanRow;

std::string sourceText(const Outcome& outcome, const PlanRow& row) {
    if (!row.source)
        return "no source";
    const auto& source = outcome.sources[*row.source];
    std::string text = printable(source.path.string());
    if (source.icoImage)
        text += " image " + std::to_string(*source.icoImage + 1);
    if (source.drawing)
        return text + ", rendered";
    text += " (" + std::to_string(source.width) + "x" + std::to_string(source.height) + ")";
    switch (row.making) {
    case Making::Exact:
    case Making::Rendered:
        break;
    case Making::ScaledDown:
        text += ", averaged down";
        break;
    case Making::ScaledUp:
        text += ", enlarged";
        break;
    }
    return text;
}

std::string madeText(const PlanRow& row) {
    const auto& encoded = row.encoded;
    const std::string colours = encoded.colours != 0
                                    ? repaint::plural(encoded.colours, "colour", "colours")
                                    : std::string();
    switch (encoded.method) {
    case Method::Copied:
        return "copied";
    case Method::Bitmap:
        return colours.empty()
                   ? std::string(encoded.bitCount == 32 ? "true colour with alpha" : "true colour")
                   : colours;
    case Method::Png:
    case Method::PngFewerColours:
        return (encoded.method == Method::PngFewerColours && !colours.empty() ? colours + ", "
                                                                              : std::string()) +
               "PNG of " + std::to_string(encoded.needed) + " of " + std::to_string(row.length) +
               " bytes";
    }
    return {};
}

// A group's first line, then each of its runs and what was traded in it.
void printGroupHead(const Outcome& outcome, const std::string& group) {
    const auto count = static_cast<std::size_t>(
        std::count_if(outcome.rows.begin(), outcome.rows.end(),
                      [&](const PlanRow& other) { return other.group == group; }));
    std::cout << "Group \"" << printable(group) << "\", "
              << repaint::plural(count, "image", "images") << '\n';
    for (const auto& budget : outcome.budgets) {
        if (budget.group != group)
            continue;
        std::cout << "  run of " << repaint::plural(budget.rows.size(), "image", "images") << ": "
                  << budget.length << " bytes at " << text::hexText(budget.offset) << ", "
                  << budget.used << " used"
                  << (budget.divided ? ", shared out anew" : ", each image in its own") << '\n';
        for (const auto& trade : budget.trades)
            std::cout << "    traded: " << trade << '\n';
    }
}

void printRow(const Outcome& outcome, const PlanRow& row) {
    std::cout << "  " << row.index + 1 << ": "
              << repaint::kindText(row.width, row.height, row.depth, row.png) << ", " << row.length
              << " bytes";
    if (row.offset)
        std::cout << " at " << text::hexText(*row.offset);
    if (row.sameAs) {
        const PlanRow& first = outcome.rows[*row.sameAs];
        std::cout << "  the same image as " << repaint::imageName(first, shownOnTerminal()) << '\n';
        return;
    }
    std::cout << "  <- " << sourceText(outcome, row) << "  ";
    if (row.fits()) {
        const std::string became = repaint::becameText(row);
        std::cout << madeText(row) << (became.empty() ? "" : "; " + became) << '\n';
    } else if (row.encoded.needed > row.length)
        std::cout << "DOES NOT FIT: needs " << row.encoded.needed << " bytes\n";
    else
        std::cout << "DOES NOT FIT: " << printable(row.encoded.why) << '\n';
}

// Why the group grows: the sizes it cannot give, or that there is no group at all.
void printGrowReason(const repaint::GrowOutcome& outcome) {
    if (outcome.groupExisted) {
        std::cout << "Group \"" << printable(outcome.group) << "\" cannot give "
                  << sidesText(outcome.missingSides) << " in full colour in its own bytes";
        for (const auto& cut : outcome.cutSides)
            std::cout << " (in place, " << cut.side << "x" << cut.side << " would keep "
                      << cut.colours << " colours)";
        std::cout << ": it gets the standard sizes, so the resources grow.\n";
    } else
        std::cout << "The program has no icon group: group \"" << printable(outcome.group)
                  << "\" is made (language " << outcome.plan.layout.language << ").\n";
}

void printNewImages(const repaint::GrowOutcome& outcome) {
    const auto& layout = outcome.plan.layout;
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
            if (image.making == Making::ScaledDown)
                std::cout << ", averaged down";
            else if (image.making == Making::ScaledUp)
                std::cout << ", enlarged";
            else if (image.making == Making::Rendered)
                std::cout << ", rendered";
        }
        std::cout << '\n';
    }
    if (!layout.droppedImageIds.empty())
        std::cout << "The group's old images (" << layout.droppedImageIds.size()
                  << ") leave the resource directory; no other group uses them.\n";
}

// Where the new resources go, and what stays where it was.
void printSections(const grow::Layout& layout) {
    if (layout.placement == grow::Placement::InPlace)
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
}

// How much the file grows, and what moves with the growth.
void printGrowth(const grow::Layout& layout) {
    std::cout << "The file grows by " << text::bytesText(layout.growth()) << ", from "
              << layout.oldLength << " to " << layout.newLength << ".\n";
    if (layout.appended.empty()) {
        std::cout << "Nothing follows the sections, so nothing moves.\n";
        return;
    }
    std::cout << "Moves by " << text::bytesText(layout.tailShift) << ":\n";
    for (const auto& part : layout.appended)
        std::cout << "  " << partText(part) << ", " << text::bytesText(part.length) << " at "
                  << text::hexText(part.offset) << " -> "
                  << text::hexText(part.offset + layout.tailShift) << '\n';
}

} // namespace

void printPlan(const Outcome& outcome) {
    std::string lastGroup;
    for (std::size_t i = 0; i < outcome.rows.size(); ++i) {
        const PlanRow& row = outcome.rows[i];
        if (i == 0 || row.group != lastGroup) {
            printGroupHead(outcome, row.group);
            lastGroup = row.group;
        }
        printRow(outcome, row);
    }
}

void printWritten(const Outcome& outcome, const repaint::Request& request) {
    std::cout << "Wrote " << printable(request.result.string()) << ": "
              << repaint::plural(outcome.replacedCount(), "image", "images") << " repainted.\n";
}

void printGrowPlan(const repaint::GrowOutcome& outcome) {
    printGrowReason(outcome);
    printNewImages(outcome);
    printSections(outcome.plan.layout);
    printGrowth(outcome.plan.layout);
}

void printGrowNotes(const repaint::GrowOutcome& outcome, bool dryRun) {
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

void printGrowRepaint(const repaint::GrowOutcome& outcome, const repaint::GrowRequest& request) {
    std::cout << "Wrote " << printable(request.repaint.result.string()) << ": grown by "
              << text::bytesText(outcome.plan.layout.growth()) << ", " << outcome.images.size()
              << " images.\n";
}

} // namespace orvistan::cli
