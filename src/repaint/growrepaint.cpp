#include "repaint/growrepaint.h"

#include "pe/bytewriter.h"
#include "pe/groupchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "repaint/failure.h"
#include "repaint/pngencode.h"
#include "repaint/ways.h"
#include "storage/fileerror.h"

#include <algorithm>
#include <new>
#include <variant>

namespace orvistan::repaint {
namespace {

// Alpha below half leaves the mask's pixel transparent, as the bitmap encoder does.
constexpr int opaqueFrom = 128;
constexpr std::uint32_t pngFrom = 256; // the desktop's largest size is stored as PNG

GrowOutcome failedWith(Outcome failure) {
    GrowOutcome outcome;
    outcome.status = GrowStatus::Failed;
    outcome.failure = std::move(failure);
    return outcome;
}

GrowOutcome failed(Status status, std::filesystem::path path, std::string reason) {
    return failedWith(failure(status, std::move(path), std::move(reason)));
}

// A 32-bit icon bitmap: BITMAPINFOHEADER (height doubled for the mask), BGRA rows from the
// bottom, then the AND mask, each row padded to 4 bytes.
ByteString bitmapOf(const ByteString& rgba, std::uint32_t side) {
    const std::size_t maskRow = (side + 31) / 32 * 4;
    const std::size_t colours = std::size_t{side} * side * 4;
    ByteString out(40 + colours + maskRow * side, 0);
    pe::put32le(out, 0, 40);
    pe::put32le(out, 4, side);
    pe::put32le(out, 8, side * 2);
    out[12] = 1;  // planes
    out[14] = 32; // bits per pixel
    pe::put32le(out, 20, static_cast<std::uint32_t>(colours + maskRow * side));
    for (std::uint32_t y = 0; y < side; ++y) {
        const std::size_t row = side - 1 - y; // stored from the bottom
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::size_t from = (std::size_t{y} * side + x) * 4;
            const std::size_t to = 40 + (row * side + x) * 4;
            out[to] = rgba[from + 2];
            out[to + 1] = rgba[from + 1];
            out[to + 2] = rgba[from];
            out[to + 3] = rgba[from + 3];
            if (rgba[from + 3] < opaqueFrom)
                out[40 + colours + row * maskRow + x / 8] |=
                    static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    }
    return out;
}

// The smallest lossless PNG the house's encoder makes of the picture.
std::optional<ByteString> pngOf(const Rgba& picture) {
    const auto png = losslessPng(picture, Effort::Best);
    if (!png)
        return std::nullopt;
    return png->bytes();
}

Preloaded readPictures(const Request& request) {
    Preloaded loaded;
    loaded.pictures = loadPictures(request.pictures);
    if (!loaded.pictures.failure)
        loaded.smallPictures = loadPictures(request.smallPictures);
    return loaded;
}

// The first picture that could not be read, of the large ones before the small ones.
const PictureFailure* firstFailure(const Preloaded& loaded) {
    if (loaded.pictures.failure)
        return &*loaded.pictures.failure;
    if (loaded.smallPictures.failure)
        return &*loaded.smallPictures.failure;
    return nullptr;
}

// The loaded pictures of the request, read now unless an earlier outcome holds them.
std::variant<std::shared_ptr<const Preloaded>, GrowOutcome>
picturesOf(const GrowRequest& growRequest) {
    auto loaded = growRequest.loaded
                      ? growRequest.loaded
                      : std::make_shared<const Preloaded>(readPictures(growRequest.repaint));
    if (const auto* unreadable = firstFailure(*loaded))
        return failed(Status::PictureUnreadable, unreadable->path, unreadable->reason);
    return loaded;
}

// What the desktop would draw at each standard size after a repaint in place: sizes with no
// full-colour image of their own, and those whose image gives up colours the picture has. The
// images no desktop draws give way before such a cut, so a cut left is one only growing avoids.
void judgeInPlace(const Outcome& planned, GrowOutcome& outcome) {
    for (const auto side : standardSides) {
        const PlanRow* best = nullptr;
        for (const auto& row : planned.rows)
            if (row.fits() && row.newWidth == side && row.newHeight == side &&
                (row.newPng || row.newDepth >= 24) &&
                (!best || (best->encoded.method == Method::PngFewerColours &&
                           row.encoded.method != Method::PngFewerColours)))
                best = &row;
        if (!best) {
            outcome.missingSides.push_back(side);
        } else if (best->encoded.method == Method::PngFewerColours) {
            outcome.missingSides.push_back(side);
            outcome.cutSides.push_back({side, best->encoded.colours});
        }
    }
}

// The program's groups, and the one to repaint: the group the desktop shows (or the one asked
// for), nullopt when there is none and one is to be made.
struct ChosenGroup {
    std::vector<pe::IconGroup> groups;
    std::optional<std::size_t> chosen;
};

std::variant<ChosenGroup, GrowOutcome> chooseGroup(const Request& request,
                                                   const storage::InputFile& original) {
    pe::InputFileSource source(original);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return failed(Status::NotAProgram, request.original, pe::describe(headers.error()));
    auto groups = pe::readIconGroups(source, *headers);
    if (!groups)
        return failed(Status::NotAProgram, request.original, pe::describe(groups.error()));
    const auto named = pe::chooseGroups(*groups, request.group, pe::GroupAsk::OneGroup);
    if (!named)
        return failed(Status::GroupNotFound, request.original, request.group);
    ChosenGroup out;
    out.chosen = named->empty() ? std::nullopt : std::optional<std::size_t>(named->front());
    out.groups = std::move(*groups);
    return out;
}

// The sizes the group cannot give in full colour, even with its bytes shared out anew as a
// repaint in place would: only such a size makes the resources grow.
void judgeGroup(const Request& request, const pe::IconGroup& group, const Preloaded& loaded,
                const storage::InputFile& original, GrowOutcome& outcome) {
    outcome.group = group.name.text();
    outcome.groupExisted = true;
    Request inPlace = request;
    inPlace.dryRun = true;
    inPlace.group = group.name.text();
    const Outcome planned = repaint(inPlace, loaded.pictures, loaded.smallPictures, original);
    if (planned.status == Status::Planned)
        judgeInPlace(planned, outcome);
    else
        outcome.missingSides.assign(std::begin(standardSides), std::end(standardSides));
}

// The standard sizes, each from the picture that serves it, as an in-place repaint chooses;
// a failure when a picture cannot give one.
std::optional<GrowOutcome> makeStandardImages(const Preloaded& loaded, grow::Request& plan,
                                              GrowOutcome& outcome) {
    auto [large, small] = servingPictures(loaded.pictures, loaded.smallPictures);
    for (const auto side : standardSides) {
        Pictures& sources = servedBy(side, side, large, small);
        const auto choice = sources.choose(side, side, 32);
        if (!choice)
            return failed(Status::NoPictures, {}, {});
        const Rgba& picture = sources.picture(*choice, side, side);
        grow::NewImage image{side, side, 32, {}};
        if (side >= pngFrom) {
            auto png = pngOf(picture);
            if (!png)
                return failed(Status::PictureUnreadable, sources.source(choice->source).path,
                              "it cannot be stored as a PNG");
            image.bytes = std::move(*png);
        } else {
            image.bytes = bitmapOf(picture.pixels, side);
        }
        outcome.images.push_back({side, side >= pngFrom, image.bytes.size(),
                                  sources.offset() + choice->source, choice->making});
        plan.images.push_back(std::move(image));
    }
    return std::nullopt;
}

// The growth planned; written unless only planning was asked for.
GrowOutcome growAndWrite(const Request& request, const storage::InputFile& original,
                         const grow::Request& plan, GrowOutcome outcome) {
    outcome.plan = grow::plan(original, plan);
    if (!outcome.plan.ok()) {
        outcome.status = GrowStatus::Refused;
        return outcome;
    }
    if (outcome.plan.layout.groupCreated)
        outcome.group = outcome.plan.layout.group.text();
    if (request.dryRun) {
        outcome.resultUnwritable = unwritable(request.result);
        outcome.status = GrowStatus::Planned;
        return outcome;
    }
    try {
        outcome.notes = grow::write(original, outcome.plan, request.result).notes;
    } catch (const FileError& error) {
        return failedWith(fileFailure(error));
    }
    outcome.status = GrowStatus::Grown;
    return outcome;
}

GrowOutcome run(const GrowRequest& growRequest) {
    const Request& request = growRequest.repaint;
    if (!growRequest.loaded && request.pictures.empty() && request.smallPictures.empty())
        return failed(Status::NoPictures, {}, {});
    auto read = picturesOf(growRequest);
    if (auto* failure = std::get_if<GrowOutcome>(&read))
        return std::move(*failure);
    const auto loaded = std::get<std::shared_ptr<const Preloaded>>(std::move(read));

    const auto original = storage::InputFile::open(request.original);
    auto group = chooseGroup(request, original);
    if (auto* failure = std::get_if<GrowOutcome>(&group))
        return std::move(*failure);
    const auto& [groups, chosen] = std::get<ChosenGroup>(group);

    GrowOutcome outcome;
    outcome.loaded = loaded;
    outcome.failure.sources = sourceInfos(loaded->pictures, loaded->smallPictures);
    if (chosen) {
        judgeGroup(request, groups[*chosen], *loaded, original, outcome);
        if (outcome.missingSides.empty()) {
            outcome.status = GrowStatus::InPlace;
            return outcome;
        }
    } else {
        outcome.missingSides.assign(std::begin(standardSides), std::end(standardSides));
    }

    grow::Request plan;
    if (chosen)
        plan.group = groups[*chosen].name;
    plan.moveAppendedData = growRequest.moveAppendedData;
    if (auto failure = makeStandardImages(*loaded, plan, outcome))
        return std::move(*failure);
    return growAndWrite(request, original, plan, std::move(outcome));
}

} // namespace

std::shared_ptr<const Preloaded> preloadPictures(const Request& request) {
    if (request.pictures.empty() && request.smallPictures.empty())
        return nullptr;
    try {
        return std::make_shared<const Preloaded>(readPictures(request));
    } catch (const FileError&) {
    } catch (const PictureFailedError&) {
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

Outcome repaintLoaded(const Request& request, const std::shared_ptr<const Preloaded>& loaded) {
    if (!loaded)
        return repaint(request);
    if (const auto* unreadable = firstFailure(*loaded))
        return failure(Status::PictureUnreadable, unreadable->path, unreadable->reason);
    return repaint(request, loaded->pictures, loaded->smallPictures);
}

GrowOutcome growRepaint(const GrowRequest& request) {
    try {
        return run(request);
    } catch (const FileError& error) {
        return failedWith(fileFailure(error));
    } catch (const PictureFailedError& error) {
        return failed(Status::PictureUnreadable, error.failure().path, error.failure().reason);
    } catch (const std::bad_alloc&) {
        return failed(Status::OutOfMemory, request.repaint.original, {});
    }
}

} // namespace orvistan::repaint
