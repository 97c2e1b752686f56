#pragma once

#include "pe/peheaders.h"
#include "storage/inputfile.h"
#include "storage/replace.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What else must change in a program when some of its bytes change, so that it still starts: an
// NSIS installer checks a CRC over its own file, a PE CheckSum may be set, and an Authenticode
// signature covers every byte.
namespace orvistan::integrity {

// An NSIS installer's self-check, found by its first header ("NullsoftInst" on a 512-byte
// boundary, the first one from the start of the file, as the installer itself looks). When it
// starts, the installer computes the CRC-32 (the zlib polynomial) of [coveredFrom, crcOffset) and
// compares it with the 4 bytes at crcOffset, which end its data; anything after them is ignored.
// Offsets count from 0.
struct NsisCheck {
    std::uint64_t headerOffset = 0;
    std::uint32_t flags = 0;       // the first header's flags
    std::uint64_t dataEnd = 0;     // header offset + the header's length of all following data
    std::uint64_t coveredFrom = 0; // 512: the DOS and PE headers are left out
    std::uint64_t crcOffset = 0;   // dataEnd - 4 when enabled (then the CRC, little-endian)
    bool enabled = true;           // false when the installer's flags turn the check off
    // The stored CRC is the one the installer computes (false whenever the data's length runs
    // past the file: the installer refuses to start then, whatever the flags say).
    bool valid = false;
    std::uint32_t storedCrc = 0;
};

// Whether a program with these headers can be an installer at all: only one with bytes after its
// sections holds an installer's data.
[[nodiscard]] bool mayHoldInstaller(const pe::PeHeaders& headers, std::uint64_t fileSize);

// The offset of the first NSIS first header in the 512-byte slots of bytes, which lie at file
// offset `at` (a multiple of 512); nullopt when no slot holds one.
[[nodiscard]] std::optional<std::uint64_t> nsisHeaderIn(std::span<const std::uint8_t> bytes,
                                                        std::uint64_t at);

// The check described by the first header at headerOffset (as nsisHeaderIn found it), its CRC
// computed over the file when it is on. Throws FileError.
[[nodiscard]] NsisCheck nsisCheckAt(const storage::InputFile& file, std::uint64_t headerOffset);

// nullopt when the file holds no NSIS first header. Reads in slices, up to the whole file for a
// program that is not an installer. Throws FileError.
[[nodiscard]] std::optional<NsisCheck> findNsisCheck(const storage::InputFile& file);

// The CRC the installer computes over [check.coveredFrom, check.crcOffset) once patches are
// applied (the file's length is unchanged; later patches win where they overlap). Throws
// FileError.
[[nodiscard]] std::uint32_t nsisCrcAfter(const storage::InputFile& file, const NsisCheck& check,
                                         std::span<const storage::Patch> patches);

// The optional header's CheckSum as the loader and the image tools compute it: the file's 16-bit
// little-endian words (an odd last byte padded with zero) summed with the carry folded back into
// the low 16 bits, the four bytes of the CheckSum field itself left out, plus the file's length.
// Slices may be summed in any order and on any thread (words() is pure) and added up.
class PeChecksum {
public:
    PeChecksum(std::uint64_t checksumOffset, std::uint64_t length);
    // The words of bytes lying at file offset `at`, which is even (every slice but the file's
    // last has an even length).
    [[nodiscard]] std::uint64_t words(std::uint64_t at, std::span<const std::uint8_t> bytes) const;
    void add(std::uint64_t words) { m_total += words; }
    [[nodiscard]] std::uint32_t value() const;

private:
    std::uint64_t m_field;
    std::uint64_t m_length;
    bool m_skip;
    std::uint64_t m_total = 0;
};

// The PE CheckSum of the file cut or extended to length and patched, computed over slices with
// the 4 bytes at checksumOffset taken as zero. Throws FileError.
[[nodiscard]] std::uint32_t peChecksumAfter(const storage::InputFile& file,
                                            std::uint64_t checksumOffset, std::uint64_t length,
                                            std::span<const storage::Patch> patches);

// True when the program carries an Authenticode signature (a non-empty security directory, data
// directory 4); false for a file whose PE headers could not be read.
[[nodiscard]] bool isSigned(const std::optional<pe::PeHeaders>& headers);
[[nodiscard]] bool isSigned(const pe::PeHeaders& headers);

struct IntegrityRequest {
    bool fixPeChecksum = false; // recompute a CheckSum that is set (not 0)
};

// What completeIntegrity did and found, for the front ends to put into words.
struct IntegrityOutcome {
    bool notPe = false; // the original's PE headers cannot be read: it has no CheckSum to fix
    bool nsisInstaller = false;
    bool nsisCrcRecomputed = false;   // the original's check was valid and is again
    bool nsisCheckWasInvalid = false; // left as it was: the original would not start either
    bool nsisDataCut = false; // the result ends before the installer's data does: it cannot start
    bool peChecksumZero = false; // asked to fix, but the original's CheckSum is 0 (not set)
    std::optional<std::uint32_t> peChecksum; // the CheckSum written, when one was
    // Asked to fix, but the CheckSum field lies inside the bytes the installer's CRC covers, so
    // the two cannot both hold; the CRC (what makes the installer start) is kept and the
    // CheckSum left as it was.
    bool peChecksumInsideNsisData = false;
    bool signed_ = false; // the change makes the signature invalid
};

// Adds to patches what keeps the program starting once they are applied to original (cut or
// extended to length): the NSIS CRC when the original's check was valid and enabled and patches
// touch the bytes it covers (or its own 4 bytes), and with fixPeChecksum the PE CheckSum when the
// original's is set (computed last, over everything else, the new CRC included). The added
// patches go at the end, so they win over any earlier patch of the same bytes. Throws FileError.
[[nodiscard]] IntegrityOutcome completeIntegrity(const storage::InputFile& original,
                                                 std::uint64_t length,
                                                 std::vector<storage::Patch>& patches,
                                                 const IntegrityRequest& request);

} // namespace orvistan::integrity
