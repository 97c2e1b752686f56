#pragma once

#include "analysis/bytediff.h"
#include "analysis/hitlocation.h"
#include "analysis/programmap.h"
#include "integrity/facts.h"
#include "pe/iconkind.h"
#include "storage/inputfile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvistan::analysis {

// A stretch of the file that differs between the original and the result, and what it belongs
// to. Runs of differing bytes inside one image block or one image count as one stretch. What each
// kind allows, and what must hold for it once the pass is over, is decided in one place: the
// Classifier of verifyreport.cpp (classify, then settle).
struct ChangedRange {
    enum class Kind {
        ImageBlock,    // inside one image block that starts with a signature in both files
        ImageData,     // inside one image of an icon group, still the same kind of image
        ChecksumField, // inside the optional header's CheckSum field
        InstallerCrc,  // inside an NSIS installer's CRC, rewritten to what its bytes give
        Other          // anything else: a fault of whatever wrote the result
    };
    ByteRange range;       // from the first differing byte to the last
    std::size_t bytes = 0; // differing bytes in it
    std::size_t runs = 1;  // runs of differing bytes in it
    Kind what = Kind::Other;
    std::size_t kind = 0;                // ImageBlock: index into pe::iconKinds()
    std::size_t blockStart = 0;          // ImageBlock: the block's offset; ImageData: the image's
    std::optional<std::size_t> resource; // ImageData: the image's resource in the original
    HitLocation where;                   // where the range (or its block) lies in the original
    // ImageData outside any one image: the part of a group rewritten with its run, in words.
    std::string part;
};

// A replaced block, once however many runs it changed in.
struct ReplacedBlock {
    std::size_t kind = 0;
    std::size_t offset = 0;
    HitLocation where; // in the result
};

// An icon group of the result with the images whose bytes changed (indexes into its images).
struct RepaintedGroup {
    std::size_t group = 0; // index into the result's groups
    std::vector<std::size_t> images;
};

// The image a desktop draws from the result's own group at one size.
struct ShownImage {
    std::uint32_t pixels = 0;
    std::optional<std::size_t> image; // index in the desktop's group
    pe::IconDirEntry entry;
    std::optional<std::size_t> offset; // where its data lies
    bool replaced = false;             // its data holds a replaced block or changed bytes
};

struct VerifyReport {
    // Long lists of changes are cut after this many stretches; the counts still cover all.
    static constexpr std::size_t listedRanges = 64;

    std::size_t originalSize = 0;
    std::size_t resultSize = 0;
    std::vector<ChangedRange> ranges; // the first listedRanges stretches, in file order
    std::size_t rangeCount = 0;       // every stretch
    std::size_t runCount = 0;         // every run of differing bytes
    std::size_t changedBytes = 0;
    std::size_t otherRanges = 0;         // stretches of Kind::Other, listed or not
    std::size_t unlistedOtherRanges = 0; // of those, the ones past the list
    std::vector<ReplacedBlock> blocks;
    std::vector<RepaintedGroup> repainted; // groups whose images changed, in the result's order
    ProgramMap original;
    ProgramMap result;
    std::vector<ShownImage> shown; // at 32x32 and 16x16, when the result has an icon group
    // At each of pe::reportedSizes, what Windows and what wine draw.
    std::vector<ShownImage> windowsShows;
    std::vector<ShownImage> wineShows;
    std::vector<std::string> warnings;
    // The CheckSum, an installer's check, a signature and the data after the sections.
    integrity::IntegrityFacts integrity;

    // Nothing changed but whole image blocks or images (and the CheckSum field), at the same
    // length.
    [[nodiscard]] bool onlyImageBlocks() const;
    // No installer's own check that passed in the original fails in the result.
    [[nodiscard]] bool startsAsBefore() const {
        return !integrity.installer || integrity.installer->startsAsBefore();
    }
};

// Compares the two files slice by slice in one pass over both (on several threads for large
// ones), which also finds the image blocks, sums the result's CheckSum and looks for an
// installer's header; memory stays a few slices whatever the files' sizes. Throws FileError.
[[nodiscard]] VerifyReport verifyResult(const storage::InputFile& original,
                                        const storage::InputFile& result);

} // namespace orvistan::analysis
