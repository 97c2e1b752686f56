#pragma once

#include "storage/inputfile.h"
#include "storage/replace.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What else must change in a program when some of its bytes change, so that it still starts: an
// NSIS installer checks a CRC over its own file, a PE CheckSum may be set, and an Authenticode
// signature covers every byte.
namespace orvistan::analysis {

// An NSIS installer's self-check, found by its first header ("NullsoftInst" on a 512-byte
// boundary). Offsets count from 0.
struct NsisCheck {
    std::uint64_t headerOffset = 0;
    std::uint64_t crcOffset = 0; // the 4 bytes (little-endian) that end the installer's data
    bool enabled = true;         // false when the installer's flags turn the check off
    bool valid = false;          // the stored CRC is the one the installer computes
};

// nullopt when the file holds no NSIS first header. Reads in slices. Throws FileError.
[[nodiscard]] std::optional<NsisCheck> findNsisCheck(const storage::InputFile& file);

// The CRC the installer computes over the file once patches are applied (the file's length is
// unchanged). Throws FileError.
[[nodiscard]] std::uint32_t nsisCrcAfter(const storage::InputFile& file, const NsisCheck& check,
                                         std::span<const storage::Patch> patches);

// The PE CheckSum of the file cut or extended to length and patched, computed over slices with
// the 4 bytes at checksumOffset taken as zero. Throws FileError.
[[nodiscard]] std::uint32_t peChecksumAfter(const storage::InputFile& file,
                                            std::uint64_t checksumOffset, std::uint64_t length,
                                            std::span<const storage::Patch> patches);

// True when the program carries an Authenticode signature (a non-empty security directory).
[[nodiscard]] bool hasAuthenticodeSignature(const storage::InputFile& file);

struct IntegrityRequest {
    bool fixPeChecksum = false; // recompute a CheckSum that is set (not 0)
};

// What completeIntegrity did and found, for the front ends to put into words.
struct IntegrityOutcome {
    bool nsisInstaller = false;
    bool nsisCrcRecomputed = false;   // the original's check was valid and is again
    bool nsisCheckWasInvalid = false; // left as it was: the original would not start either
    bool peChecksumZero = false;      // asked to fix, but the original's CheckSum is 0 (not set)
    std::optional<std::uint32_t> peChecksum; // the CheckSum written, when one was
    bool signed_ = false;                    // the change makes the signature invalid
};

// Adds to patches what keeps the program starting once they are applied to original (cut or
// extended to length): the NSIS CRC when the original's was valid, and with fixPeChecksum the PE
// CheckSum (computed last, over everything else). Throws FileError.
[[nodiscard]] IntegrityOutcome completeIntegrity(const storage::InputFile& original,
                                                 std::uint64_t length,
                                                 std::vector<storage::Patch>& patches,
                                                 const IntegrityRequest& request);

} // namespace orvistan::analysis
