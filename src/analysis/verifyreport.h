#pragma once

#include "analysis/bytediff.h"
#include "analysis/hitlocation.h"
#include "analysis/imagekinds.h"
#include "analysis/programmap.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvistan::analysis {

// A run of bytes that differs between the original and the result, and what it belongs to.
struct ChangedRange {
    enum class Kind {
        ImageBlock,    // inside one image block that starts with a signature in both files
        ChecksumField, // inside the optional header's CheckSum field
        Other          // anything else: a fault of whatever wrote the result
    };
    ByteRange range;
    Kind what = Kind::Other;
    std::size_t kind = 0;       // ImageBlock: index into imageKinds()
    std::size_t blockStart = 0; // ImageBlock: the block's offset
    HitLocation where;          // where the range (or its block) lies in the original
};

// A replaced block, once however many runs it changed in.
struct ReplacedBlock {
    std::size_t kind = 0;
    std::size_t offset = 0;
    HitLocation where; // in the result
};

// The image the result's desktop icon shows at one size.
struct ShownImage {
    std::uint32_t pixels = 0;
    std::optional<std::size_t> image; // index in the desktop's group
    GroupEntry entry;
    std::optional<std::size_t> offset; // where its data lies
    bool replaced = false;             // its data holds a replaced block
};

enum class ChecksumState { NotPe, NotSet, Valid, Stale };

struct VerifyReport {
    std::size_t originalSize = 0;
    std::size_t resultSize = 0;
    std::vector<ChangedRange> ranges;
    std::vector<ReplacedBlock> blocks;
    ProgramMap original;
    ProgramMap result;
    std::vector<ShownImage> shown; // at 32x32 and 16x16, when the result has an icon group
    std::vector<std::string> warnings;
    ChecksumState checksum = ChecksumState::NotPe;
    std::uint32_t storedChecksum = 0;
    std::uint32_t computedChecksum = 0;

    // Nothing changed but whole image blocks (and the CheckSum field), at the same length.
    [[nodiscard]] bool onlyImageBlocks() const;
};

[[nodiscard]] VerifyReport verifyResult(std::span<const std::uint8_t> original,
                                        std::span<const std::uint8_t> result);

} // namespace orvistan::analysis
