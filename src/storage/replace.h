#pragma once

#include "storage/fileerror.h"
#include "storage/inputfile.h"

#include <cstdint>
#include <filesystem>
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
// renamed over it, so a failure at any point leaves the old target as it was and no temporary
// file behind. An existing target keeps its permission bits, owner and group where allowed; a new
// one takes the source's permission bits. A target that exists and is not a regular file, or may
// not be written, is refused. Throws FileError (Write) naming the target.
[[nodiscard]] ReplaceOutcome replaceFile(const ReplaceRequest& request);

// The same checks replaceFile makes before it writes anything, so a command can refuse a result
// it cannot write before it changes any file. Throws FileError (Write).
void checkTarget(const std::filesystem::path& target);

} // namespace orvistan::storage
