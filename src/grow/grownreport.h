#pragma once

#include "grow/grow.h"
#include "integrity/facts.h"
#include "storage/inputfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Checking a result whose resources were written anew with room to grow: everything but the
// repainted icon group and its images must be the original's bytes, at the place the growth
// gives them.
namespace orvistan::grow {

struct GrownReport {
    Placement placement = Placement::InPlace;
    std::string section;
    std::uint32_t oldRawSize = 0;
    std::uint32_t newRawSize = 0;
    std::uint64_t originalLength = 0;
    std::uint64_t resultLength = 0;
    // The original's data after the sections, each part moved by growth().
    std::vector<AppendedPart> appended;

    std::size_t sectionsCompared = 0;
    std::size_t resourcesCompared = 0; // kept resources whose bytes were compared
    std::string group;                 // the repainted group, "#n" or its name
    bool groupCreated = false;
    std::size_t newImages = 0;
    std::size_t droppedImages = 0;
    bool symbolTable = false; // the original has one; it was compared at its pointer
    // What keeps the program starting. An installer is judged only when the original's own
    // check passed and was on, and the CheckSum only when the original's was set (not 0).
    integrity::IntegrityFacts integrity;

    std::vector<std::string> faults; // each a sentence; none when the result is sound

    [[nodiscard]] bool ok() const { return faults.empty(); }
    [[nodiscard]] std::uint64_t growth() const { return resultLength - originalLength; }
};

// nullopt when result is not a grown form of original (not longer, or its section table is not
// the original's with the resource section grown or one section added): the usual comparison
// applies then. Reads both files in slices. Throws FileError.
[[nodiscard]] std::optional<GrownReport> checkGrown(const storage::InputFile& original,
                                                    const storage::InputFile& result);

} // namespace orvistan::grow
