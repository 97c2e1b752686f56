#pragma once

#include "storage/replace.h"

#include <cstdint>
#include <filesystem>
#include <span>

// What each platform's replace gives the entry points they share.
namespace orvistan::storage {

struct PatchView {
    std::uint64_t offset;
    std::span<const std::uint8_t> bytes;
};

// target made anew: the first length bytes of source (none when it is null or gone), the
// patches laid over them, landed in one replace. The patches lie inside length.
[[nodiscard]] ReplaceOutcome replacePatched(const std::filesystem::path& target,
                                            const InputFile* source, std::uint64_t length,
                                            std::span<const PatchView> patches);

// Throws the failure a replace of target would meet before writing anything.
void refuseTarget(const std::filesystem::path& target);

} // namespace orvistan::storage
