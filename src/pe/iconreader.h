#pragma once

#include "pe/bytesource.h"
#include "pe/peresult.h"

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
    std::string group; // the group's name, or "#" and its number; empty for an .ico file
    IconImageInfo chosen;
};

// nullopt when the file is neither a PE program nor an .ico file, or cannot be read. A program
// lists its RT_GROUP_ICON groups in the resource directory's order; an .ico file is one icon.
// A group whose chosen image is missing or damaged is left out, so every listed index can be
// extracted; a program whose resource directory is damaged lists none.
[[nodiscard]] std::optional<std::vector<IconInfo>> listIcons(const std::filesystem::path& file);

// Icon `index` (from 0) as the bytes of a one-image .ico file holding its chosen image, ready for
// any ICO decoder; nullopt when there is no such icon.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
iconAsIcoFile(const std::filesystem::path& file, std::size_t index);

// The largest .ico file groupAsIcoFile writes: far above any real group (a full set of sizes
// with a 256x256 PNG stays under a megabyte).
inline constexpr std::uint64_t maxIcoFileBytes = 64u << 20;

// Icon `index` (from 0, as listed) as an .ico file holding every image of its group that is in
// the file, each byte for byte with its directory entry as the group stores it (the length set
// to the image's own); nullopt when there is no such icon.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> groupAsIcoFile(ByteSource& source,
                                                                      std::size_t index);

enum class IconFileKind { Program, IconFile };

// The icons of a source, saying what kind of file it is and, for a program whose resource
// directory is damaged (then it lists no icons), what is wrong with it.
struct IconListing {
    IconFileKind kind = IconFileKind::Program;
    std::vector<IconInfo> icons;
    std::optional<PeError> damage;
};

// As listIcons, over any byte source; nullopt when it is neither a program nor an .ico file. A
// source whose file cannot be read throws its FileError, here and in groupAsIcoFile.
[[nodiscard]] std::optional<IconListing> readIconListing(ByteSource& source);
[[nodiscard]] std::optional<std::vector<IconInfo>> listIcons(ByteSource& source);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> iconAsIcoFile(ByteSource& source,
                                                                     std::size_t index);

} // namespace orvistan::pe
