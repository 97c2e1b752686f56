#pragma once

#include "storage/inputfile.h"
#include "storage/programview.h"
#include "transplant/outcome.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvistan::pe {
struct IconKind;
}

namespace orvistan::transplant {

// A whole write as a script asks for it: both kinds in one pass, each with its own label.
struct ProgramWrite {
    std::string original;
    std::string result;
    std::optional<std::string> icon32;
    std::optional<std::string> icon16;
    std::array<std::string, 2> labels; // as lastOperationLabels spells them, for 32x32 and 16x16
    bool fixChecksum = false;
};

struct ProgramWriteOutcome {
    // The first failing test of each kind that failed, in order; when there is any, nothing was
    // written.
    std::vector<StepOutcome> refusals;
    // The one replace that lands every change, when every test passed.
    std::optional<StepOutcome> written;
    // Set with fixChecksum when original is not a PE program: nothing was written.
    bool notPe = false;

    [[nodiscard]] bool succeeded() const {
        return refusals.empty() && !notPe && written && written->written();
    }
};

// Finds the block of kind in view (the program as the kinds planned before leave it) by label,
// takes the first image of the kind from the icon file, and puts it into view, noting in done
// where it went; the message that stops it otherwise, leaving view as it was. Throws FileError.
[[nodiscard]] std::optional<TransplantMessage>
planKind(storage::ProgramView& view, const pe::IconKind& kind, const std::string& label,
         const std::string& iconPath, StepOutcome& done);

// Checks every input first, with Write File's tests and messages for each kind (the icon files'
// pictures judged as a slot would hold them), then lands all changes of the command
// (the images, an installer's CRC, the CheckSum) with one replace, or none. The 16x16 image is
// looked for in the program as the 32x32 change leaves it, as if the two were written in turn.
// original is the program opened once, so every search and the copy read the same bytes.
[[nodiscard]] ProgramWriteOutcome writeProgram(const storage::InputFile& original,
                                               const ProgramWrite& request);

// Opens request.original (a missing file reads as empty) and writes as above; a program that
// cannot be opened gives its file failure.
[[nodiscard]] ProgramWriteOutcome writeProgram(const ProgramWrite& request);

} // namespace orvistan::transplant
