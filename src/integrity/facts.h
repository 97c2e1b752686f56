#pragma once

#include "integrity/integrity.h"

#include <cstdint>
#include <optional>

// What a check of a changed program finds about the things that keep it starting, in one
// vocabulary whichever way the program was changed: its CheckSum, an installer's own CRC and an
// Authenticode signature. The checks fill these; the front ends put them into words.
namespace orvistan::integrity {

struct ChecksumFacts {
    // NotPe: the result has no CheckSum field to judge; NotSet: the field is 0, which the loader
    // takes as no CheckSum at all; Stale: set, but not what the result's bytes give.
    enum class State { NotPe, NotSet, Valid, Stale };
    State state = State::NotPe;
    std::uint32_t stored = 0;   // the result's field
    std::uint32_t computed = 0; // what the result's bytes give, once a CheckSum was looked for
};

// An NSIS installer's self-check, as the original holds it and as the result does.
struct InstallerFacts {
    std::uint64_t crcOffset = 0; // where the original keeps its CRC
    bool enabled = true;         // false: the installer's flags turn its check off
    bool originalPasses = false;
    bool resultPasses = false; // the result keeps the check where it belongs, and its CRC holds

    // An installer that no longer passes its own check will not start, whatever else is right;
    // one that failed before, or checks nothing, is no worse than it was.
    [[nodiscard]] bool startsAsBefore() const {
        return !enabled || !originalPasses || resultPasses;
    }
};

struct SignatureFacts {
    bool present = false; // the original carries an Authenticode signature
    bool broken = false;  // and the result's changes make it invalid
};

struct IntegrityFacts {
    ChecksumFacts checksum;
    std::optional<InstallerFacts> installer; // none: the original holds no NSIS installer
    SignatureFacts signature;
};

// The result's CheckSum field against what its bytes give. `set` says whether a CheckSum is
// expected at all (for a program that kept its own, the field being 0 means none).
[[nodiscard]] ChecksumFacts judgeChecksum(bool set, std::uint32_t stored, std::uint32_t computed);

// The original's installer check, and the result's when it was found where the original's
// belongs (nullopt when the result holds none there).
[[nodiscard]] InstallerFacts judgeInstaller(const NsisCheck& original,
                                            const std::optional<NsisCheck>& result);

// A signature breaks when anything of the signed bytes changed. original is null for a file
// whose PE headers could not be read.
[[nodiscard]] SignatureFacts judgeSignature(const pe::PeHeaders* original, bool changed);

} // namespace orvistan::integrity
