#include "repaint/growrepaint.h"

#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "repaint/pngencode.h"
#include "storage/fileerror.h"

#include <algorithm>
#include <new>

namespace orvistan::repaint {
namespace {

// Alpha below half leaves the mask's pixel transparent, as the bitmap encoder does.
constexpr int opaqueFrom = 128;
constexpr std::uint32_t pngFrom = 256; // the desktop's largest size is stored as PNG

GrowOutcome failed(Status status, std::filesystem::path path, std::string reason) {
    GrowOutcome outcome;
    outcome.status = GrowStatus::Failed;
    outcome.failure.status = status;
    outcome.failure.failurePath = std::move(path);
    outcome.failure.failureReason = std::move(reason);
    return outcome;
}

void put32(ByteString& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A 32-bit icon bitmap: BITMAPINFOHEADER (height doubled for the mask), BGRA rows from the
// bottom, then the AND mask, each row padded to 4 bytes.
ByteString bitmapOf(const ByteString& rgba, std::uint32_t side) {
    const std::size_t maskRow = (side + 31) / 32 * 4;
    const std::size_t colours = std::size_t{side} * side * 4;
    ByteString out(40 + colours + maskRow * side, 0);
    put32(out, 0, 40);
    put32(out, 4, side);
    put32(out, 8, side * 2);
    out[12] = 1;  // planes
    out[14] = 32; // bits per pixel
    put32(out, 20, static_cast<std::uint32_t>(colours + maskRow * side));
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

// Whether the group holds an image of this size that the desktop draws in full colour.
bool holdsFullColour(const pe::IconGroup& group, const storage::InputFile& file,
                     std::uint32_t side) {
    for (const auto& entry : group.entries) {
        if (pe::storedSide(entry.width) != side || pe::storedSide(entry.height) != side ||
            !entry.imageOffset || entry.imageSize == 0)
            continue;
        const auto start = file.read(*entry.imageOffset, pe::imageProbeSize);
        const auto format = pe::probeImage(start, entry.imageSize);
        if (format && format->width == side && (format->png || format->bitCount >= 24))
            return true;
    }
    return false;
}

GrowOutcome run(const GrowRequest& growRequest) {
    const Request& request = growRequest.repaint;
    if (request.pictures.empty() && request.smallPictures.empty())
        return failed(Status::NoPictures, {}, {});
    auto pictures = loadPictures(request.pictures);
    if (pictures.failure)
        return failed(Status::PictureUnreadable, pictures.failure->path, pictures.failure->reason);
    auto smallPictures = loadPictures(request.smallPictures);
    if (smallPictures.failure)
        return failed(Status::PictureUnreadable, smallPictures.failure->path,
                      smallPictures.failure->reason);

    const auto original = storage::InputFile::open(request.original);
    pe::InputFileSource source(original);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return failed(Status::NotAProgram, request.original, pe::describe(headers.error()));
    const auto groups = pe::readIconGroups(source, *headers);
    if (!groups)
        return failed(Status::NotAProgram, request.original, pe::describe(groups.error()));

    GrowOutcome outcome;
    for (const auto* list : {&pictures.sources, &smallPictures.sources})
        for (const auto& picture : *list)
            outcome.failure.sources.push_back({picture.path, picture.icoImage, picture.width(),
                                               picture.height(), picture.scalable()});

    // The group the desktop shows (or the one asked for); none at all makes one.
    std::optional<std::size_t> chosen;
    if (request.group == "desktop") {
        chosen = pe::desktopGroupIndex(*groups);
    } else {
        for (std::size_t i = 0; i < groups->size() && !chosen; ++i) {
            const auto& name = (*groups)[i].name;
            if (name.text() == request.group ||
                (name.isNumber && request.group == std::to_string(name.number)))
                chosen = i;
        }
        if (!chosen)
            return failed(Status::GroupNotFound, request.original, request.group);
    }
    if (chosen) {
        const pe::IconGroup& group = (*groups)[*chosen];
        outcome.group = group.name.text();
        outcome.groupExisted = true;
        for (const auto side : standardSides)
            if (!holdsFullColour(group, original, side))
                outcome.missingSides.push_back(side);
        // The group's bytes shared out anew may still give the sizes it lacks: only what the
        // in-place plan cannot give makes the resources grow.
        if (!outcome.missingSides.empty()) {
            Request inPlace = request;
            inPlace.dryRun = true;
            inPlace.group = group.name.text();
            const Outcome planned = repaint(inPlace, pictures, smallPictures, original);
            std::erase_if(outcome.missingSides, [&](std::uint32_t side) {
                return planned.status == Status::Planned &&
                       std::any_of(
                           planned.rows.begin(), planned.rows.end(), [&](const PlanRow& row) {
                               return row.fits() && row.newWidth == side && row.newHeight == side &&
                                      (row.newPng || row.newDepth >= 24);
                           });
            });
        }
        if (outcome.missingSides.empty()) {
            outcome.status = GrowStatus::InPlace;
            return outcome;
        }
    } else {
        outcome.missingSides.assign(std::begin(standardSides), std::end(standardSides));
    }

    // The standard sizes, each from the picture that serves it, as an in-place repaint chooses.
    const auto& large = pictures.sources.empty() ? smallPictures.sources : pictures.sources;
    const auto& small = smallPictures.sources.empty() ? pictures.sources : smallPictures.sources;
    const std::size_t smallOffset = smallPictures.sources.empty() ? 0 : pictures.sources.size();
    grow::Request plan;
    if (chosen)
        plan.group = (*groups)[*chosen].name;
    plan.moveAppendedData = growRequest.moveAppendedData;
    for (const auto side : standardSides) {
        const auto& sources = side <= 16 ? small : large;
        const auto choice = chooseSource(sources, side, side, 32);
        if (!choice)
            return failed(Status::NoPictures, {}, {});
        const Rgba picture = pictureFor(sources[choice->source], choice->making, side, side);
        grow::NewImage image{side, side, 32, {}};
        if (side >= pngFrom) {
            auto png = pngOf(picture);
            if (!png)
                return failed(Status::PictureUnreadable, sources[choice->source].path,
                              "it cannot be stored as a PNG");
            image.bytes = std::move(*png);
        } else {
            image.bytes = bitmapOf(picture.pixels, side);
        }
        outcome.images.push_back({side, side >= pngFrom, image.bytes.size(),
                                  (side <= 16 ? smallOffset : 0) + choice->source, choice->making});
        plan.images.push_back(std::move(image));
    }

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
        // The original cut short while it is copied is a failure to read it, not to write.
        auto written = failed(Status::FileFailure, error.path(), error.code().message());
        written.failure.failureWhileWriting = error.operation() == FileError::Operation::Write;
        return written;
    }
    outcome.status = GrowStatus::Grown;
    return outcome;
}

} // namespace

GrowOutcome growRepaint(const GrowRequest& request) {
    try {
        return run(request);
    } catch (const FileError& error) {
        return failed(Status::FileFailure, error.path(), error.code().message());
    } catch (const PictureFailedError& error) {
        return failed(Status::PictureUnreadable, error.failure().path, error.failure().reason);
    } catch (const std::bad_alloc&) {
        return failed(Status::OutOfMemory, request.repaint.original, {});
    }
}

} // namespace orvistan::repaint
