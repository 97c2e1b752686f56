#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The one writer of icon directories: an .ico file's ICONDIR and a program's RT_GROUP_ICON
// share the 6-byte header and the first 12 bytes of each entry; the .ico entry ends with the
// image's file offset, the group entry with its RT_ICON number.
namespace orvistan::pe {

inline constexpr std::size_t directoryHeaderSize = 6;
inline constexpr std::size_t entryFieldsSize = 12;
inline constexpr std::size_t groupEntrySize = entryFieldsSize + 2;
inline constexpr std::size_t icoEntrySize = entryFieldsSize + 4;

// A side as a directory entry holds it: 256 and more are written as 0.
[[nodiscard]] std::uint8_t directorySide(std::uint32_t side);

// Width, height, colour count, reserved, planes, bit count, bytes in the image.
struct EntryFields {
    std::uint8_t width = 0; // 0 stands for 256
    std::uint8_t height = 0;
    std::uint8_t colourCount = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t bytes = 0;
};

[[nodiscard]] std::vector<std::uint8_t> entryFieldBytes(const EntryFields& fields);

struct GroupEntry {
    EntryFields fields;
    std::uint16_t imageId = 0;
};

// A whole RT_GROUP_ICON: the header of type 1 and one 14-byte entry per image, in order.
[[nodiscard]] std::vector<std::uint8_t> groupDirectory(std::span<const GroupEntry> entries);

// One image of an .ico file as its ICONDIRENTRY describes it (sides of 0 stand for 256).
struct IcoFileImage {
    std::uint8_t width = 0;
    std::uint8_t height = 0;
    std::uint8_t colourCount = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::span<const std::uint8_t> bytes;
};

// An .ico file of `count` images: ICONDIR, the ICONDIRENTRYs with each image's offset, then the
// images in order, byte for byte. image(i) describes the i-th.
[[nodiscard]] std::vector<std::uint8_t>
assembleIcoFile(std::size_t count, const std::function<IcoFileImage(std::size_t)>& image);

} // namespace orvistan::pe
