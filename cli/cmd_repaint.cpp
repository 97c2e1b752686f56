#include "commandline.h"
#include "commands.h"
#include "programfile.h"
#include "repaint/repaint.h"
#include "repaint/wording.h"
#include "repaintgrow.h"
#include "text/numbertext.h"
#include "usage.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvistan::cli {

const repaint::Shown& shownOnTerminal() {
    static const repaint::Shown names{
        [](const std::filesystem::path& path) { return printable(path.string()); },
        [](std::string_view text) { return printable(text); }};
    return names;
}

namespace {

using repaint::Making;
using repaint::Method;
using repaint::Outcome;
using repaint::PlanRow;
using repaint::Status;

constexpr std::string_view repaintHelp =
    R"(Usage: orvistan-cli repaint ORIGINAL RESULT PICTURE... [--group desktop|all|NAME]
                            [--skip-unfitting] [--keep-layout] [--dry-run] [--json]
                            [--fix-checksum] [--grow [--move-appended-data]] [--quiet]

Writes RESULT: ORIGINAL with every image of the chosen icon groups made anew from the pictures,
so the file keeps its length, its sections, its other resources and any appended data. Each new
image takes the bytes of the one it replaces; when they do not all fit, a group's run of images
(its images lying one after another) is shared out anew among them, with large 32-bit bitmaps
stored as PNG, and their data entries and directory rewritten. Images no desktop draws on a
true-colour display (a 4-bit image beside a 32-bit one of its size) become the standard sizes
the group lacks (16, 24, 32, 48, 256). RESULT may name ORIGINAL itself; the file is replaced
safely. A RESULT that holds a picture is refused, since the program would destroy it.

Pictures: .png, .jpg, .svg or .svgz (rendered at each size), .ico (each of its images) or
.bmp, known by their bytes; other kinds are refused. Each is decoded in a drawing process that
may take 1.5 s and 80 MB and opens nothing. Each image takes the picture of its own size, else
the smallest larger one averaged down, else the largest enlarged. An .ico image of exactly the image's size, depth and length
is copied byte for byte.

  --group G         desktop (default: the group the desktop shows), all (every group, as in
                    a DLL of icons), or one group's name or #number
  --skip-unfitting  write the images that fit and keep those that do not
  --keep-layout     keep every image's size and depth
  --dry-run         write nothing; print the plan: each image's group, place (from 1), size,
                    depth and length, its source, how it is made and what it became, each
                    run's bytes and what was traded, what does not fit, and whether RESULT
                    could be written
  --fix-checksum    when ORIGINAL's PE CheckSum is set (not 0), give RESULT the checksum of
                    its new bytes
  --json            print the plan or the result as JSON, for scripts (an image's place in
                    its group and in an icon file counts from 1, as in the text; "source"
                    and "sameAs" point into the "sources" and "images" arrays, from 0)

With --grow [--move-appended-data], when the group cannot give the sizes the desktop draws
(16, 24, 32, 48 and 256 pixels) in full colour even with its bytes shared out anew, or there
is no icon group, those sizes are written as new images (32 bits, PNG at 256) in a resource
section that grows, or in a new one after the last; every other resource, section and symbol
table keeps its bytes, and the data after the sections moves by the growth (an NSIS
installer's by whole 512-byte steps, its check resealed; data of another kind only with
--move-appended-data). --dry-run shows what grows and what moves. A group that can give every
such size is repainted in place as without --grow.

Without --grow, when the group cannot give every standard size in full colour in place, or
there is no icon group, repaint says what --grow would add and by how many bytes the file grows.
--quiet prints nothing unless the repaint fails (JSON asked for with --json still goes out).

When an image does not fit in its bytes, nothing is written unless --skip-unfitting is given.
Exit status: 0 on success, 1 when a message was shown (a dry run whose plan does not fit
counts), 2 for a usage error. Messages go to standard error.
)";

std::string plural(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string kindText(const PlanRow& row) {
    return std::to_string(row.width) + "x" + std::to_string(row.height) + ", " +
           (row.png ? std::string("PNG") : std::to_string(row.depth) + " bits");
}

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
    const std::string colours =
        encoded.colours != 0 ? plural(encoded.colours, "colour", "colours") : std::string();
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

void printPlan(const Outcome& outcome) {
    std::string lastGroup;
    for (std::size_t i = 0; i < outcome.rows.size(); ++i) {
        const PlanRow& row = outcome.rows[i];
        if (i == 0 || row.group != lastGroup) {
            const auto count = static_cast<std::size_t>(
                std::count_if(outcome.rows.begin(), outcome.rows.end(),
                              [&](const PlanRow& other) { return other.group == row.group; }));
            std::cout << "Group \"" << printable(row.group) << "\", "
                      << plural(count, "image", "images") << '\n';
            lastGroup = row.group;
            for (const auto& budget : outcome.budgets) {
                if (budget.group != row.group)
                    continue;
                std::cout << "  run of " << plural(budget.rows.size(), "image", "images") << ": "
                          << budget.length << " bytes at " << text::hexText(budget.offset) << ", "
                          << budget.used << " used"
                          << (budget.divided ? ", shared out anew" : ", each image in its own")
                          << '\n';
                for (const auto& trade : budget.trades)
                    std::cout << "    traded: " << trade << '\n';
            }
        }
        std::cout << "  " << row.index + 1 << ": " << kindText(row) << ", " << row.length
                  << " bytes";
        if (row.offset)
            std::cout << " at " << text::hexText(*row.offset);
        if (row.sameAs) {
            const PlanRow& first = outcome.rows[*row.sameAs];
            std::cout << "  the same image as " << repaint::imageName(first, shownOnTerminal())
                      << '\n';
            continue;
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
}

const char* statusName(Status status) {
    switch (status) {
    case Status::Written:
        return "written";
    case Status::Planned:
        return "planned";
    case Status::Unfitting:
        return "unfitting";
    case Status::NothingFits:
        return "nothing-fits";
    case Status::NoPictures:
        return "no-pictures";
    case Status::PictureUnreadable:
        return "picture-unreadable";
    case Status::FileFailure:
        return "file-failure";
    case Status::NotAProgram:
        return "not-a-program";
    case Status::NoIconGroup:
        return "no-icon-group";
    case Status::GroupNotFound:
        return "group-not-found";
    case Status::NoImages:
        return "no-images";
    case Status::TooManyImages:
        return "too-many-images";
    case Status::OutOfMemory:
        return "out-of-memory";
    }
    return "";
}

const char* makingName(const PlanRow& row) {
    if (row.encoded.method == Method::Copied)
        return "copied";
    switch (row.making) {
    case Making::Exact:
        return "exact";
    case Making::Rendered:
        return "rendered";
    case Making::ScaledDown:
        return "averaged-down";
    case Making::ScaledUp:
        return "enlarged";
    }
    return "";
}

const char* methodName(Method method) {
    switch (method) {
    case Method::Copied:
        return "copied";
    case Method::Bitmap:
        return "bitmap";
    case Method::Png:
        return "png";
    case Method::PngFewerColours:
        return "png-fewer-colours";
    }
    return "";
}

std::string failureText(const Outcome& outcome) {
    return repaint::failureMessage(outcome, shownOnTerminal());
}

void printJson(const Outcome& outcome, const repaint::Request& request) {
    using json = nlohmann::ordered_json;
    json out;
    out["original"] = request.original.string();
    out["result"] = request.result.string();
    out["status"] = statusName(outcome.status);
    out["written"] = outcome.written();
    out["dryRun"] = request.dryRun;
    if (const auto message = failureText(outcome); !message.empty())
        out["message"] = message;
    out["groups"] = outcome.groups;
    json sources = json::array();
    for (const auto& source : outcome.sources) {
        json item{{"path", source.path.string()},
                  {"width", source.width},
                  {"height", source.height},
                  {"drawing", source.drawing}};
        item["icoImage"] = source.icoImage ? json(*source.icoImage + 1) : json(nullptr);
        sources.push_back(std::move(item));
    }
    out["sources"] = std::move(sources);
    json images = json::array();
    for (const auto& row : outcome.rows) {
        json item{{"group", row.group},
                  {"index", row.index + 1},
                  {"imageId", row.imageId},
                  {"width", row.width},
                  {"height", row.height},
                  {"depth", row.depth},
                  {"png", row.png},
                  {"length", row.length},
                  {"fits", row.fits()},
                  {"making", makingName(row)},
                  {"method", methodName(row.encoded.method)},
                  {"colours", row.encoded.colours},
                  {"needed", row.encoded.needed}};
        item["offset"] = row.offset ? json(*row.offset) : json(nullptr);
        item["source"] = row.source ? json(*row.source) : json(nullptr);
        item["sameAs"] = row.sameAs ? json(*row.sameAs) : json(nullptr);
        item["why"] = row.encoded.why;
        item["became"] = {{"width", row.newWidth},
                          {"height", row.newHeight},
                          {"depth", row.newDepth},
                          {"png", row.newPng},
                          {"resized", row.resized},
                          {"length", row.newLength},
                          {"pngColourType", row.encoded.pngColourType}};
        item["became"]["offset"] = row.newOffset ? json(*row.newOffset) : json(nullptr);
        item["budget"] = row.budget ? json(*row.budget) : json(nullptr);
        images.push_back(std::move(item));
    }
    out["images"] = std::move(images);
    json budgets = json::array();
    for (const auto& budget : outcome.budgets)
        budgets.push_back({{"group", budget.group},
                           {"offset", budget.offset},
                           {"length", budget.length},
                           {"used", budget.used},
                           {"alignment", budget.alignment},
                           {"divided", budget.divided},
                           {"images", budget.rows},
                           {"traded", budget.trades}});
    out["budgets"] = std::move(budgets);
    if (outcome.resultUnwritable)
        out["resultUnwritable"] = *outcome.resultUnwritable;
    out["integrity"] = {{"nsisInstaller", outcome.integrity.nsisInstaller},
                        {"nsisCrcRecomputed", outcome.integrity.nsisCrcRecomputed},
                        {"nsisCheckWasInvalid", outcome.integrity.nsisCheckWasInvalid},
                        {"signed", outcome.integrity.signed_}};
    out["notes"] = outcome.notes;
    std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

// What the user must know about the file beyond its icons.
void printIntegrity(const Outcome& outcome, bool dryRun) {
    for (const auto& note : repaint::integrityNotes(outcome.integrity, dryRun))
        complain(note);
}

} // namespace

int runRepaint(Arguments args) {
    CommandLine line;
    bool grow = false, moveAppendedData = false;
    line.app().add_flag("--grow", grow);
    line.app().add_flag("--move-appended-data", moveAppendedData);
    std::string group = "desktop";
    bool skipUnfitting = false, dryRun = false, json = false;
    line.app().add_option("--group", group);
    line.app().add_flag("--skip-unfitting", skipUnfitting);
    line.app().add_flag("--dry-run", dryRun);
    line.app().add_flag("--json", json);
    bool fixChecksum = false, keepLayout = false;
    line.app().add_flag("--fix-checksum", fixChecksum);
    line.app().add_flag("--keep-layout", keepLayout);
    line.parse(args);
    if (line.help()) {
        std::cout << repaintHelp;
        return exitSuccess;
    }
    if (line.positionals().size() < 3)
        throw UsageError("missing arguments: expected ORIGINAL RESULT PICTURE...");
    const std::string& original = line.positionals()[0];
    const std::string& result = line.positionals()[1];
    const std::vector<std::string> pictures(line.positionals().begin() + 2,
                                            line.positionals().end());
    if (group.empty())
        throw UsageError("repaint: --group needs desktop, all, or a group's name or #number");
    refuseResultOverInput(result, pictures);

    repaint::Request request;
    request.original = original;
    request.result = result;
    for (const auto& picture : pictures)
        request.pictures.emplace_back(picture);
    request.group = group;
    request.skipUnfitting = skipUnfitting;
    request.dryRun = dryRun;
    request.fixChecksum = fixChecksum;
    request.keepLayout = keepLayout;

    if (moveAppendedData && !grow)
        throw UsageError("repaint: --move-appended-data needs --grow");
    std::shared_ptr<const repaint::Preloaded> loaded;
    if (grow) {
        if (group == "all")
            throw UsageError("repaint: --grow gives one icon group the standard sizes, not all");
        if (const auto status =
                runGrowRepaint({request, moveAppendedData, {}}, json, failureText, loaded))
            return *status;
    }
    const Outcome outcome = repaint::repaintLoaded(request, loaded);

    if (json)
        printJson(outcome, request);
    // In place is not all there is: the user hears what growing would add.
    const auto hintGrow = [&] {
        if (!grow)
            if (const auto hint = growHint(request))
                complain(*hint);
    };
    if (const auto message = failureText(outcome); !message.empty()) {
        complain(message);
        if (outcome.status == Status::NoIconGroup)
            hintGrow();
        return exitMessage;
    }
    if (!json)
        printPlan(outcome);

    std::size_t unfitting = 0;
    for (const auto& row : outcome.rows) {
        if (row.fits() || row.sameAs)
            continue;
        ++unfitting;
        complain(repaint::unfitLine(row, shownOnTerminal()));
    }
    printIntegrity(outcome, dryRun);
    for (const auto& note : outcome.notes)
        complain(note);
    hintGrow();

    switch (outcome.status) {
    case Status::Planned:
        if (outcome.resultUnwritable)
            complain(unwritableResultText(request.result.string(), *outcome.resultUnwritable));
        if (unfitting > 0 && !skipUnfitting) {
            complain(repaint::unfittingSummary(unfitting, outcome.status));
            return exitMessage;
        }
        return outcome.resultUnwritable ? exitMessage : exitSuccess;
    case Status::Unfitting:
    case Status::NothingFits:
        complain(repaint::unfittingSummary(unfitting, outcome.status));
        return exitMessage;
    case Status::Written: {
        const std::size_t replaced = outcome.replacedCount();
        if (unfitting > 0)
            complain(repaint::unfittingSummary(unfitting, outcome.status));
        if (!json)
            std::cout << "Wrote " << printable(request.result.string()) << ": "
                      << plural(replaced, "image", "images") << " repainted.\n";
        return exitSuccess;
    }
    default:
        return exitMessage;
    }
}

} // namespace orvistan::cli
