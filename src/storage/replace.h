#pragma once

#include "storage/fileerror.h"
#include "storage/inputfile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orvistan::storage {

// Bytes to put at an offset of the new file.
struct Patch {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// A new file made of a source's bytes with some ranges replaced, landed over target in one step.
struct ReplaceRequest {
    // Whose bytes the new file starts from; it may be the target itself. nullptr starts from an
    // empty file.
    const InputFile* source = nullptr;
    std::filesystem::path target;
    // The new file's length: the source is cut or extended with zeros to it before patching.
    std::uint64_t length = 0;
    // Applied in order; a later patch wins where two overlap. Each must lie inside length.
    std::vector<Patch> patches;
};

struct ReplaceOutcome {
    // What the user should be told although the file was written (an owner that could not be kept).
    std::vector<std::string> notes;
};

// Replaces target so that it holds the new file: the new content is made beside it, flushed and
// renamed over it, so a failure or a kill at any point leaves the old target as it was and no
// temporary file behind. The source's bytes are cloned where the filesystem shares blocks
// (reflink), else copied inside the kernel, and only the patches are written.
// An existing target keeps its permission bits (never wider), owner and group where allowed
// (notes say what could not be kept), its ACL and its user.* extended attributes; a new one takes
// the source's permission bits less the umask, as cp does. A link is followed and stays a link,
// except one that another user placed in a sticky world-writable folder, which is refused as the
// kernel refuses it. A hard-linked target is split: its other names keep the old content.
// A target that exists and is not a regular file, or may not be written, is refused. Throws
// FileError (Write) naming the target, or FileError (Read) naming the source.
[[nodiscard]] ReplaceOutcome replaceFile(const ReplaceRequest& request);

// The same without a source: the new file holds exactly bytes; a new one gets 0666 less the umask.
[[nodiscard]] ReplaceOutcome replaceWith(const std::filesystem::path& target,
                                         std::span<const std::uint8_t> bytes);

// The same checks replaceFile makes before it writes anything, so a command can refuse a result
// it cannot write before it changes any file. Throws FileError (Write).
void checkTarget(const std::filesystem::path& target);

} // namespace orvistan::storage
