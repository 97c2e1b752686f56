#include "transplant/picturekind.h"

#include "storage/inputfile.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvistan::transplant {
namespace {

// The length is tested first because std::equal has no end for head. The cast matters where char
// is signed: 0x89 would otherwise compare as a negative number. A magic must hold no zero byte, as
// the view's length would stop there.
bool startsWith(std::span<const std::uint8_t> head, std::string_view magic) {
    return head.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// Reads a little-endian number: the bytes 28 01 give 0x0128. The caller must make sure that at +
// bytes lies within head, and bytes may be at most 4.
std::uint32_t le(std::span<const std::uint8_t> head, std::size_t at, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= std::uint32_t{head[at + i]} << (8 * i);
    return value;
}

// ICONDIR: reserved 0, type 1, at least one entry, and its first image inside the file.
bool isIconFile(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    // The size test comes first, so the reads here and below, up to byte 22, stay inside head.
    if (head.size() < 6 + 16 || le(head, 0, 2) != 0 || le(head, 2, 2) != 1 || le(head, 4, 2) == 0)
        return false;
    const std::uint64_t size = le(head, 6 + 8, 4);
    const std::uint64_t offset = le(head, 6 + 12, 4);
    // Testing offset first keeps the subtraction from wrapping. In a file of 1000 bytes an image
    // of 744 at offset 22 passes, as 978 bytes remain.
    return size != 0 && offset <= fileSize && size <= fileSize - offset;
}

// An XML opening alone is not enough: the svg tag must also occur within the bytes given.
bool isSvg(std::span<const std::uint8_t> head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    return (text.starts_with("<?xml") || text.starts_with("<svg") ||
            text.starts_with("\xEF\xBB\xBF<")) &&
           text.find("<svg") != std::string_view::npos;
}

} // namespace

std::optional<PictureKind> pictureKindOf(std::span<const std::uint8_t> head,
                                         std::uint64_t fileSize) {
    if (isIconFile(head, fileSize))
        return PictureKind::Icon;
    if (startsWith(head, "BM") || startsWith(head, "\x89PNG\r\n\x1a\n") ||
        startsWith(head, "GIF87a") || startsWith(head, "GIF89a") ||
        startsWith(head, "\xFF\xD8\xFF") || isSvg(head))
        return PictureKind::Bitmap;
    // Placeable Windows metafile, or an enhanced metafile's EMR_HEADER.
    if (startsWith(head, "\xD7\xCD\xC6\x9A") ||
        (head.size() >= 44 && le(head, 0, 4) == 1 && le(head, 40, 4) == 0x464D4520))
        return PictureKind::Metafile;
    return std::nullopt;
}

std::optional<PictureKind> pictureKindOfFile(const std::filesystem::path& path) {
    try {
        const auto file = storage::InputFile::open(path);
        const auto head = file.read(0, 1024);
        return pictureKindOf(head, file.size());
    } catch (const std::exception&) {
        // Whatever standard exception ends the read, the caller sees just a file that does not
        // load.
        return std::nullopt;
    }
}

PictureKind slotAfterLoading(PictureKind before, const std::filesystem::path& path) {
    return pictureKindOfFile(path).value_or(before);
}

} // namespace orvistan::transplant
