#pragma once

#include "transplant/writerequest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace orvistan::transplant {

// The kind of picture a file loads as, judged by its bytes as the desktop's picture loader does:
// an icon file (.ico) is an icon, a bitmap or another raster picture a bitmap, a metafile a
// metafile; nullopt when it would not load at all (the slot then keeps the picture it had).
[[nodiscard]] std::optional<PictureKind> pictureKindOf(std::span<const std::uint8_t> head,
                                                       std::uint64_t fileSize);
// The same for a file on disk; nullopt too when it cannot be read.
[[nodiscard]] std::optional<PictureKind> pictureKindOfFile(const std::filesystem::path& path);

// The slot's kind after loading path into a slot that held `before`.
[[nodiscard]] PictureKind slotAfterLoading(PictureKind before, const std::filesystem::path& path);

} // namespace orvistan::transplant
