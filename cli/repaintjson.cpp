#include "repaintjson.h"

#include "appendedtext.h"
#include "repaintwording.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace orvistan::cli {
namespace {

using json = nlohmann::ordered_json;
using repaint::Making;
using repaint::Method;
using repaint::Outcome;
using repaint::PlanRow;
using repaint::Status;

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

template <typename T> json orNull(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

json sourcesJson(const Outcome& outcome) {
    json sources = json::array();
    for (const auto& source : outcome.sources) {
        json item{{"path", source.path.string()},
                  {"width", source.width},
                  {"height", source.height},
                  {"drawing", source.drawing}};
        item["icoImage"] = source.icoImage ? json(*source.icoImage + 1) : json(nullptr);
        sources.push_back(std::move(item));
    }
    return sources;
}

json imageJson(const PlanRow& row) {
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
    item["offset"] = orNull(row.offset);
    item["source"] = orNull(row.source);
    item["sameAs"] = orNull(row.sameAs);
    item["why"] = row.encoded.why;
    item["became"] = {{"width", row.newWidth},
                      {"height", row.newHeight},
                      {"depth", row.newDepth},
                      {"png", row.newPng},
                      {"resized", row.resized},
                      {"length", row.newLength},
                      {"pngColourType", row.encoded.pngColourType}};
    item["became"]["offset"] = orNull(row.newOffset);
    item["budget"] = orNull(row.budget);
    return item;
}

json budgetsJson(const Outcome& outcome) {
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
    return budgets;
}

// What the growth makes of the program: where the resources go and what moves.
void addLayout(json& out, const grow::Layout& layout) {
    out["placement"] = layout.placement == grow::Placement::InPlace ? "in-place" : "new-section";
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

// Names come from the program and the paths from the user; bytes that are not UTF-8 become
// U+FFFD.
void print(const json& out) {
    std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

} // namespace

void printJson(const Outcome& outcome, const repaint::Request& request) {
    json out;
    out["original"] = request.original.string();
    out["result"] = request.result.string();
    out["status"] = statusName(outcome.status);
    out["written"] = outcome.written();
    out["dryRun"] = request.dryRun;
    if (const auto message = failureText(outcome); !message.empty())
        out["message"] = message;
    out["groups"] = outcome.groups;
    out["sources"] = sourcesJson(outcome);
    json images = json::array();
    for (const auto& row : outcome.rows)
        images.push_back(imageJson(row));
    out["images"] = std::move(images);
    out["budgets"] = budgetsJson(outcome);
    if (outcome.resultUnwritable)
        out["resultUnwritable"] = *outcome.resultUnwritable;
    out["integrity"] = {{"nsisInstaller", outcome.integrity.nsisInstaller},
                        {"nsisCrcRecomputed", outcome.integrity.nsisCrcRecomputed},
                        {"nsisCheckWasInvalid", outcome.integrity.nsisCheckWasInvalid},
                        {"signed", outcome.integrity.signed_}};
    out["notes"] = outcome.notes;
    print(out);
}

void printGrowJson(const repaint::GrowOutcome& outcome, const repaint::GrowRequest& request) {
    using repaint::GrowStatus;
    json out;
    out["original"] = request.repaint.original.string();
    out["result"] = request.repaint.result.string();
    out["status"] = outcome.status == GrowStatus::Grown     ? "grown"
                    : outcome.status == GrowStatus::Planned ? "planned"
                    : outcome.status == GrowStatus::Refused ? "refused"
                                                            : "failed";
    if (outcome.status == GrowStatus::Refused)
        out["message"] = growRefusalText(outcome, request.repaint.original);
    out["group"] = outcome.group;
    out["groupCreated"] = !outcome.groupExisted;
    out["missingSides"] = outcome.missingSides;
    if (outcome.resultUnwritable)
        out["resultUnwritable"] = *outcome.resultUnwritable;
    if (outcome.plan.ok())
        addLayout(out, outcome.plan.layout);
    print(out);
}

} // namespace orvistan::cli
