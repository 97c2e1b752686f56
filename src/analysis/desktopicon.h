#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvistan::analysis {

// How an icon group is stored in the resource directory: under a name or under a number.
struct GroupKey {
    bool named = false;
    std::string name; // UTF-8, when named
    std::uint32_t id = 0;
};

// The desktop takes a program's icon from its first group in this order: named groups first,
// compared case-sensitively, then numbered ones by ascending number.
[[nodiscard]] bool desktopOrderLess(const GroupKey& a, const GroupKey& b);

// The group the desktop shows (index into groups), nullopt when there is none.
[[nodiscard]] std::optional<std::size_t> desktopGroupIndex(std::span<const GroupKey> groups);

// One image as a group's directory describes it; a width or height of 0 stands for 256.
struct GroupEntry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t colourCount = 0;
    std::uint32_t bitCount = 0;
};

// An entry's width or height in pixels: the stored byte, where 0 stands for 256.
[[nodiscard]] constexpr std::uint32_t entrySide(std::uint32_t stored) {
    return stored == 0 ? 256 : stored;
}

// The colour depth the desktop reads from an entry: its bit count, or when that is 0, the depth
// that its colour count implies.
[[nodiscard]] std::uint32_t entryDepth(const GroupEntry& entry);

// The image of a group that a 32-bit Windows desktop shows at size x size pixels (32 for large
// icons, 16 for small ones), by pe::microsoftIconChoice.
[[nodiscard]] std::optional<std::size_t> desktopImageIndex(std::span<const GroupEntry> entries,
                                                           std::uint32_t size);

// The image wine's loader draws at size x size pixels, by pe::wineIconChoice.
[[nodiscard]] std::optional<std::size_t> wineImageIndex(std::span<const GroupEntry> entries,
                                                        std::uint32_t size);

} // namespace orvistan::analysis
