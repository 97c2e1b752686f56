#include "transplant/outcome.h"

#include <cstdio>

namespace orvistan::transplant {

std::string failureText(const StepOutcome& outcome) {
    switch (outcome.status) {
    case StepStatus::Refused:
        return std::string(messageText(outcome.message));
    // Both statuses carry their complete text already, so nothing is added here.
    case StepStatus::FileFailed:
    case StepStatus::Failed:
        return outcome.failure;
    case StepStatus::Written:
        break;
    }
    return {};
}

// The conditions are tested independently, so one result can collect several notes, and the order
// of the tests is the order in which the user reads them.
std::vector<Note> notes(const StepOutcome& outcome) {
    std::vector<Note> notes;
    // The integrity fields can be filled although nothing was written, as when landChanges gives
    // false, so the status has to be tested before any of them is reported.
    if (!outcome.written())
        return notes;
    const std::string& result = outcome.result;
    // The subtraction is unsigned and needs held to be no larger than needed; noteShortIcon
    // records only such pairs. With 700 of 744 bytes held, the note reports 44 missing.
    for (const auto& icon : outcome.shortIcons)
        notes.push_back({NoteKind::IconCutShort,
                         "The icon file holds only " + std::to_string(icon.held) + " of the " +
                             std::to_string(icon.needed) + " bytes of its image; the missing " +
                             std::to_string(icon.needed - icon.held) + " were written as zeros."});
    if (outcome.grownBy != 0)
        notes.push_back({NoteKind::ResultGrew,
                         "The image ran past the end of the program, so " + result + " is " +
                             std::to_string(outcome.grownBy) + " bytes longer than the original."});
    const auto& integrity = outcome.integrity;
    if (integrity.nsisCrcRecomputed)
        notes.push_back({NoteKind::Installer, "NSIS installer: its integrity CRC was recomputed, "
                                              "so it still passes its own check."});
    if (integrity.nsisCheckWasInvalid)
        notes.push_back({NoteKind::Installer,
                         "NSIS installer: its integrity check already failed before this change, "
                         "so it was left as it was; the original would not start either."});
    if (integrity.nsisDataCut)
        notes.push_back({NoteKind::Installer, "NSIS installer: the result ends inside the "
                                              "installer's data, so it will not start."});
    if (integrity.peChecksumZero)
        notes.push_back({NoteKind::Checksum,
                         "The program's CheckSum is 0 (not set), so the result's is left at 0."});
    if (integrity.peChecksum) {
        // The text takes ten characters and a terminator, so 16 bytes suffice; 0x1A2B is shown as
        // 0x00001A2B.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", *integrity.peChecksum);
        notes.push_back({NoteKind::Checksum, "CheckSum of " + result + " set to " + hex + "."});
    }
    if (integrity.peChecksumInsideNsisData)
        notes.push_back({NoteKind::Checksum, "The CheckSum lies inside the bytes the installer "
                                             "checks, so it was left as it was."});
    if (integrity.signed_)
        notes.push_back({NoteKind::Signature,
                         "The program carries an Authenticode signature, which the change makes "
                         "invalid: sign " +
                             result + " again."});
    // These come from the file replacement as finished texts and are passed on unchanged.
    for (const auto& note : outcome.replaceNotes)
        notes.push_back({NoteKind::Replace, note});
    return notes;
}

} // namespace orvistan::transplant
