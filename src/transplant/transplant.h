#pragma once

#include "pe/producers.h"
#include "storage/bytestring.h"
#include "storage/cancel.h"
#include "storage/programview.h"
#include "transplant/outcome.h"
#include "transplant/writerequest.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvistan::transplant {

// The last operations a write may name are pe's labels, in their order.
using pe::BlockChoice;
using pe::choiceFor;
using pe::lastOperationLabels;

// The position (from 1) of the block to replace, or 0; the program is searched where it lies,
// however large it is.
[[nodiscard]] std::uint64_t GetOffSet(const storage::ProgramView& sData, std::string_view sLanguage,
                                      std::span<const std::uint8_t> icoHeader);

// The tests of one transplant that need no file, in their order: the two slots, then the paths
// it really uses (the program it reads, its own icon file, the result).
[[nodiscard]] std::optional<TransplantMessage> checkInputs(const WriteRequest& request,
                                                           const std::string& sFilename,
                                                           const std::string& nFilename);

// The block one transplant puts into the program, or the message that stops it.
struct BlockPlan {
    std::optional<TransplantMessage> refused;
    storage::Patch patch;     // the block at its offset
    std::size_t iconHeld = 0; // bytes of the block the icon file holds (zeros for the rest)
};

// Finds the block to replace in program with sLanguage's choice, then the first block of the
// kind in the icon file sFilename (read only after the program was searched, so a bad program
// is reported first). Throws FileError.
[[nodiscard]] BlockPlan planBlock(const storage::ProgramView& program, std::string_view sLanguage,
                                  const std::string& sFilename,
                                  std::span<const std::uint8_t> icoDataHead, std::int32_t headLen);

// Lands what view holds over result with one safe replace, after adding what keeps the program
// starting (an installer's CRC, and on request the CheckSum), and notes it in outcome. A CheckSum
// asked for in a file that is no PE program writes nothing and gives false. Throws FileError.
[[nodiscard]] bool landChanges(const storage::ProgramView& view, const std::string& result,
                               const integrity::IntegrityRequest& integrity, StepOutcome& outcome);

// Notes in outcome when the plan's icon file ended inside its image.
void noteShortIcon(const BlockPlan& plan, StepOutcome& outcome);

// Moves the first headLen-byte block that starts with icoDataHead in the icon file sFilename over
// the chosen block of the program nFilename, and writes the result to the request's result path
// with one safe replace. With programIsEmpty the program is taken as an empty file whatever lies
// at nFilename.
[[nodiscard]] StepOutcome SaveIcon(const WriteRequest& request, const std::string& sFilename,
                                   const std::string& nFilename, const ByteString& icoDataHead,
                                   std::int32_t headLen, bool programIsEmpty = false);

// Runs work, turning every way it can fail into the outcome's status and words: a file failure
// names the file and the system's reason; running out of memory is said as such.
template <typename Work> StepOutcome guarded(const std::string& program, Work&& work);

[[nodiscard]] StepOutcome fileFailure(const std::exception& error);
[[nodiscard]] StepOutcome otherFailure(const std::string& program, const std::exception& error);

template <typename Work> StepOutcome guarded(const std::string& program, Work&& work) {
    try {
        return work();
    } catch (const storage::Cancelled&) {
        throw; // no failure: the user stopped it, and the caller says so
    } catch (const FileError& error) {
        return fileFailure(error);
    } catch (const std::exception& error) {
        return otherFailure(program, error);
    }
}

} // namespace orvistan::transplant
