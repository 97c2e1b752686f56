#pragma once

#include "integrity/integrity.h"
#include "transplant/messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvistan::transplant {

enum class StepStatus {
    Written,    // the result file holds the new image(s)
    Refused,    // an input test failed; message says which
    FileFailed, // a file could not be read or written; failure names it and the system's reason
    Failed      // anything else that stopped it (memory ran out); failure says what
};

// What one transplant (or one whole command-line write) did, as values; each front end puts it
// into words in one place.
struct StepOutcome {
    StepStatus status = StepStatus::Refused;
    TransplantMessage message = TransplantMessage::Paths; // when Refused
    std::string failure;                                  // when FileFailed or Failed: whole text
    std::string result;                                   // the path written, when Written
    std::vector<std::uint64_t> offsets; // where the images went (from 0), when Written
    // Icon files that ended inside their image: the missing bytes were written as zeros.
    struct ShortIcon {
        std::size_t held = 0;   // bytes of the image the file holds
        std::size_t needed = 0; // the image's length
    };
    std::vector<ShortIcon> shortIcons;
    std::uint64_t grownBy = 0; // how much longer than the program the result is
    std::vector<std::string> replaceNotes;
    integrity::IntegrityOutcome integrity;

    [[nodiscard]] bool written() const { return status == StepStatus::Written; }
};

// What a written result's notes are about, so a front end can choose what it says.
enum class NoteKind { IconCutShort, ResultGrew, Installer, Checksum, Signature, Replace };

struct Note {
    NoteKind kind;
    std::string text;
};

// The words a user reads: the one error of a failed step, and the notes of a written one.
[[nodiscard]] std::string failureText(const StepOutcome& outcome);
[[nodiscard]] std::vector<Note> notes(const StepOutcome& outcome);

} // namespace orvistan::transplant
