#include "repaint/wording.h"
#include "text/numbertext.h"

namespace orvistan::repaint {

// Only a count of 1 takes the singular, so 0 reads "0 images do". The caller puts the verb into
// both forms to keep it in agreement with the noun.
std::string plural(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A PNG is named without its depth: "48x48, PNG", but "32x32, 8 bits" for a bitmap.
std::string kindText(std::uint32_t width, std::uint32_t height, std::uint32_t depth, bool png) {
    return std::to_string(width) + "x" + std::to_string(height) + ", " +
           (png ? std::string("PNG") : std::to_string(depth) + " bits");
}

// row.index counts from 0 and the message from 1, so index 1 reads "image 2".
std::string imageName(const PlanRow& row, const Shown& shown) {
    return "image " + std::to_string(row.index + 1) + " of group \"" + shown.text(row.group) +
           "\" (" + kindText(row.width, row.height, row.depth, row.png) + ")";
}

std::string unfitLine(const PlanRow& row, const Shown& shown) {
    const std::string text = imageName(row, shown) + " does not fit";
    // When the bytes are what is short, the figures say it all.
    if (row.encoded.needed > row.length)
        return text + ": it needs " + std::to_string(row.encoded.needed) + " bytes, " +
               std::to_string(row.length) + " are available";
    // Reached when the size is not the obstacle, so the line gives the reason, or just the space
    // available if no reason was recorded.
    return text + " in its " + std::to_string(row.length) + " bytes" +
           (row.encoded.why.empty() ? std::string() : ": " + shown.text(row.encoded.why));
}

std::string becameText(const PlanRow& row) {
    std::string text;
    if (row.resized)
        text = "now " + kindText(row.newWidth, row.newHeight, row.newDepth, row.newPng) +
               ", a size the group lacked";
    else if (row.newPng != row.png)
        text = row.newPng ? "now a PNG" : "now a bitmap";
    if (row.moved()) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(row.newLength) + " bytes at " + text::hexText(*row.newOffset);
    }
    return text;
}

// The meaning of failureReason depends on the status: an explanation for unreadable pictures and
// files, the group's name for GroupNotFound, the number of images for TooManyImages.
std::string failureMessage(const Outcome& outcome, const Shown& shown) {
    const std::string path = shown.path(outcome.failurePath);
    const std::string reason = shown.text(outcome.failureReason);
    // There is no default, so a compiler that warns about unhandled enumerators can point here
    // when a Status is added.
    switch (outcome.status) {
    case Status::Written:
    case Status::Planned:
    case Status::Unfitting:
    case Status::NothingFits:
        return {};
    case Status::NoPictures:
        return "no picture was given";
    case Status::PictureUnreadable:
        return "cannot read picture " + path + ": " + reason;
    case Status::FileFailure:
        return std::string(outcome.failureWhileWriting ? "cannot write " : "cannot read ") + path +
               ": " + reason;
    case Status::NotAProgram:
        return path + ": its icons cannot be read: " + reason;
    case Status::NoIconGroup:
        return path + ": the program has no icon group, so it has no icon to repaint in place";
    case Status::GroupNotFound:
        return path + ": the program has no icon group \"" + reason + "\"";
    case Status::NoImages:
        return path + ": the chosen icon group holds no images";
    case Status::TooManyImages:
        return path + ": the chosen icon groups list " + reason +
               " images, more than any program holds; its icon directories are damaged";
    case Status::OutOfMemory:
        return path + ": there is not enough memory to repaint it";
    }
    return {};
}

std::vector<IntegrityNote> integrityNotes(const integrity::IntegrityOutcome& integrity,
                                          bool dryRun) {
    std::vector<IntegrityNote> notes;
    if (integrity.nsisCrcRecomputed)
        notes.push_back({dryRun ? "the installer's integrity check would be recomputed"
                                : "the installer's integrity check was recomputed"});
    if (integrity.nsisCheckWasInvalid)
        notes.push_back({"the installer's integrity check already failed in the original; it is "
                         "left as it was"});
    if (integrity.signed_)
        notes.push_back({"the program is signed: the change makes its signature invalid, so it "
                         "must be signed again"});
    if (integrity.peChecksumZero)
        notes.push_back(
            {"the program's CheckSum is 0 (not set), so the result's is left at 0", true});
    if (integrity.peChecksum)
        notes.push_back({"CheckSum set to " + text::hexText(*integrity.peChecksum), true});
    return notes;
}

std::string unfittingSummary(std::size_t unfitting, Status status) {
    switch (status) {
    case Status::Planned:
        return "a repaint would write nothing: " + plural(unfitting, "image does", "images do") +
               " not fit";
    case Status::Unfitting:
        return plural(unfitting, "image does", "images do") + " not fit; nothing was written";
    case Status::NothingFits:
        return "no image fits; nothing was written";
    case Status::Written:
        return unfitting == 1
                   ? std::string("1 image that does not fit was kept as it was")
                   : std::to_string(unfitting) + " images that do not fit were kept as they were";
    default:
        return {};
    }
}

std::string growRefusalText(const GrowOutcome& outcome, const std::filesystem::path& original,
                            const Shown& shown) {
    const std::string path = shown.path(original);
    const std::string detail = shown.text(outcome.plan.detail);
    switch (outcome.plan.refusal) {
    case grow::Refusal::None:
        return {};
    case grow::Refusal::NotAProgram:
    case grow::Refusal::ResourcesDamaged:
        return path + ": its resources cannot be read: " + detail;
    case grow::Refusal::ResourceNotInFile:
        return path + ": resource " + detail +
               " is not stored in the file, so it cannot be copied into a new resource section";
    case grow::Refusal::ResourceAcrossSections:
        return path + ": resource " + detail +
               " starts in one section and runs past its end, so it can neither stay where it "
               "is nor be copied";
    case grow::Refusal::GroupNotFound:
        return path + ": the program has no icon group \"" + detail + "\"";
    case grow::Refusal::NoImages:
        return "no image to write";
    case grow::Refusal::ImageUnreadable:
        return "a new image cannot be stored: " + detail;
    case grow::Refusal::TooManyIcons:
        return path + ": the new images would need icon ids above 65535";
    case grow::Refusal::NoRoomForSection:
        return path + ": the resource section is not the last section and the section table has no "
                      "room for another section header, so the resources cannot grow";
    case grow::Refusal::NoResourceSlot:
        return path + ": its headers have no entry for a resource directory";
    case grow::Refusal::DebugDataAppended:
        return path + ": its debug directory finds data after the sections at file offset " +
               detail + ", which growing would move from under it";
    case grow::Refusal::SectionOverHeaders:
        return path + ": the bytes of section " + detail +
               " overlap the headers the growth must change";
    case grow::Refusal::SectionsPastEnd:
        return path + ": the file ends before its sections do";
    case grow::Refusal::UnknownAppendedData:
        return path + ": " + detail +
               " is appended after the sections; growing would move it, which breaks a program "
               "that finds it at a fixed offset";
    case grow::Refusal::TooLarge:
        return path + ": the growth would pass 512 MiB, or the grown program 4 GiB";
    }
    return {};
}

} // namespace orvistan::repaint
