#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Reads the icons of a Windows program or DLL (PE32 and PE32+) or of an .ico file, touching only
// the headers, the resource directory and the images asked for. Damaged or unknown input yields
// no icon, never a read outside the file.
namespace orvistan::pe {

struct IconImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitCount = 0;
    bool png = false;
};

// One icon as the desktop shows it: a group of images, represented by its image that best
// matches 32x32 at the richest colour depth.
struct IconInfo {
    std::string group; // the group's name, or "#" and its number
    IconImageInfo chosen;
};

// nullopt when the file is neither a PE program nor an .ico file, or cannot be read. A program
// lists its RT_GROUP_ICON groups in the resource directory's order; an .ico file is one icon.
[[nodiscard]] std::optional<std::vector<IconInfo>> listIcons(const std::filesystem::path& file);

// Icon `index` (from 0) as the bytes of a one-image .ico file holding its chosen image, ready for
// any ICO decoder; nullopt when there is no such icon.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
iconAsIcoFile(const std::filesystem::path& file, std::size_t index);

} // namespace orvistan::pe
