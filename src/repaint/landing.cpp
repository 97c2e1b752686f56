#include "repaint/landing.h"

#include "pe/bytewriter.h"
#include "pe/directorywriter.h"
#include "repaint/failure.h"
#include "storage/fileerror.h"

#include <algorithm>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orvistan::repaint {
namespace {

// Whether the user may write path; on Windows, whether it is not read-only.
bool writable(const std::filesystem::path& path) {
#if defined(_WIN32)
    return ::_waccess(path.c_str(), 2) == 0;
#else
    return ::access(path.c_str(), W_OK) == 0;
#endif
}

// A resource's data entry: the RVA of its bytes, then their length.
storage::Patch dataEntryPatch(const RowPlace& place, std::uint32_t rva, std::uint32_t length) {
    std::vector<std::uint8_t> dataEntry(8);
    pe::put32le(dataEntry, 0, rva);
    pe::put32le(dataEntry, 4, length);
    return {*place.dataEntry, std::move(dataEntry)};
}

// The directory entry: width, height, colour count, reserved, planes, bit count, bytes; the
// image's number after them stays.
storage::Patch directoryEntryPatch(const RowPlace& place, const PlanRow& row) {
    return {*place.directoryEntry,
            pe::entryFieldBytes(
                {pe::directorySide(row.newWidth), pe::directorySide(row.newHeight),
                 row.resized ? std::uint8_t{0} : place.entry.colourCount,
                 row.resized ? std::uint16_t{1} : place.entry.planes,
                 row.resized ? static_cast<std::uint16_t>(row.newDepth) : place.entry.bitCount,
                 row.newLength})};
}

} // namespace

void landInOwnBytes(PlanRow& row, Landing& landing) {
    row.newOffset = row.offset;
    row.newLength = row.length;
    landing.patches.push_back({*row.offset, row.encoded.bytes});
}

void landDivided(const Run& run, std::vector<PlanRow>& rows, const Listing& listing,
                 Landing& landing) {
    std::vector<std::uint8_t> bytes(run.length, 0);
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
        const std::size_t r = run.rows[i];
        PlanRow& row = rows[r];
        if (i > 0)
            at = (at + run.alignment - 1) / run.alignment * run.alignment;
        std::copy(row.encoded.bytes.begin(), row.encoded.bytes.end(),
                  bytes.begin() + static_cast<long>(at));
        row.newOffset = run.offset + at;
        row.newLength = static_cast<std::uint32_t>(row.encoded.bytes.size());
        const RowPlace& place = listing.places[r];
        landing.patches.push_back(
            dataEntryPatch(place, run.rva + static_cast<std::uint32_t>(at), row.newLength));
        landing.patches.push_back(directoryEntryPatch(place, row));
        at += row.newLength;
    }
    landing.patches.push_back({run.offset, std::move(bytes)});
}

Outcome land(const Request& request, const storage::InputFile& original, Landing landing,
             Outcome outcome) {
    auto& patches = landing.patches;
    bool unfitting = false;
    for (const auto& row : outcome.rows)
        unfitting = unfitting || (!row.fits() && !row.sameAs);
    if (request.dryRun || !unfitting || request.skipUnfitting) {
        if (!patches.empty())
            outcome.integrity = integrity::completeIntegrity(original, original.size(), patches,
                                                             {request.fixChecksum});
    }
    if (request.dryRun) {
        outcome.resultUnwritable = unwritable(request.result);
        outcome.status = Status::Planned;
        return outcome;
    }
    if (unfitting && !request.skipUnfitting) {
        outcome.status = Status::Unfitting;
        return outcome;
    }
    if (patches.empty()) {
        outcome.status = Status::NothingFits;
        return outcome;
    }
    try {
        const auto replaced =
            storage::replaceFile({&original, request.result, original.size(), std::move(patches)});
        outcome.notes = replaced.notes;
    } catch (const FileError& error) {
        return fileFailure(error);
    }
    outcome.status = Status::Written;
    return outcome;
}

std::optional<std::string> unwritable(const std::filesystem::path& result) {
    std::filesystem::path folder = result.parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return "its folder " + folder.string() + " does not exist";
    if (!writable(folder))
        return "its folder " + folder.string() + " cannot be written to";
    if (std::filesystem::exists(result, error) && !writable(result) &&
        std::filesystem::is_regular_file(result, error))
        return "it cannot be written to";
    return std::nullopt;
}

} // namespace orvistan::repaint
