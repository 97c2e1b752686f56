#include "repaint/repaint.h"

#include "repaint/failure.h"
#include "repaint/landing.h"
#include "repaint/listing.h"
#include "repaint/runplan.h"
#include "repaint/ways.h"
#include "storage/fileerror.h"
#include "storage/inputfile.h"

#include <algorithm>
#include <new>

// A repaint in three steps, each with its own inputs and outputs: the listing (groups, rows and
// where each lies), the plan (runs shared out, ways chosen and made, patches landed), and the
// write (the file's own checks kept, the result replaced safely).
namespace orvistan::repaint {
namespace {

Outcome runWith(const Request& request, const LoadedPictures& pictures,
                const LoadedPictures& smallPictures, const storage::InputFile& original) {
    Outcome outcome;
    Listing listing;
    if (auto failed = listGroups(request, original, listing, outcome))
        return std::move(*failed);
    outcome.sources = sourceInfos(pictures, smallPictures);

    auto [large, small] = servingPictures(pictures, smallPictures);
    Landing landing;
    planAndEncode(request, listing, outcome, original, large, small, landing);
    return land(request, original, std::move(landing), std::move(outcome));
}

Outcome run(const Request& request) {
    if (request.pictures.empty() && request.smallPictures.empty())
        return failure(Status::NoPictures, {}, {});
    auto pictures = loadPictures(request.pictures);
    if (pictures.failure)
        return failure(Status::PictureUnreadable, pictures.failure->path, pictures.failure->reason);
    auto smallPictures = loadPictures(request.smallPictures);
    if (smallPictures.failure)
        return failure(Status::PictureUnreadable, smallPictures.failure->path,
                       smallPictures.failure->reason);

    const auto original = storage::InputFile::open(request.original);
    return runWith(request, pictures, smallPictures, original);
}

template <typename Run> Outcome guarded(const Request& request, const Run& run) {
    try {
        return run();
    } catch (const FileError& error) {
        return fileFailure(error);
    } catch (const PictureFailedError& error) {
        return failure(Status::PictureUnreadable, error.failure().path, error.failure().reason);
    } catch (const std::bad_alloc&) {
        return failure(Status::OutOfMemory, request.original, {});
    }
}

} // namespace

std::vector<SourceInfo> sourceInfos(const LoadedPictures& pictures,
                                    const LoadedPictures& smallPictures) {
    std::vector<SourceInfo> out;
    for (const auto* list : {&pictures.sources, &smallPictures.sources})
        for (const auto& picture : *list)
            out.push_back({picture.path, picture.icoImage, picture.width(), picture.height(),
                           picture.scalable()});
    return out;
}

std::size_t Outcome::replacedCount() const {
    if (status != Status::Written)
        return 0;
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const PlanRow& row) { return row.fits(); }));
}

std::size_t Outcome::unfittingCount() const {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const PlanRow& row) { return !row.fits(); }));
}

Outcome repaint(const Request& request) {
    return guarded(request, [&] { return run(request); });
}

Outcome repaint(const Request& request, const LoadedPictures& pictures,
                const LoadedPictures& smallPictures, const storage::InputFile& original) {
    return guarded(request, [&] { return runWith(request, pictures, smallPictures, original); });
}

Outcome repaint(const Request& request, const LoadedPictures& pictures,
                const LoadedPictures& smallPictures) {
    return guarded(request, [&] {
        const auto original = storage::InputFile::open(request.original);
        return runWith(request, pictures, smallPictures, original);
    });
}

} // namespace orvistan::repaint
