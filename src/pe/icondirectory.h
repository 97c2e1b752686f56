#pragma once

#include "pe/bytesource.h"
#include "pe/iconchoice.h"
#include "pe/peheaders.h"
#include "pe/peresult.h"
#include "pe/resourcetree.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvistan::pe {

// One image of an icon as its directory lists it: an .ico file's ICONDIRENTRY, or a program's
// GRPICONDIRENTRY resolved to its RT_ICON resource.
struct IconDirEntry {
    std::uint8_t width = 0;  // 0 stands for 256
    std::uint8_t height = 0; // 0 stands for 256
    std::uint8_t colourCount = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t bytesInRes = 0;
    std::uint16_t imageId = 0; // groups only: the RT_ICON resource's number
    std::optional<std::uint64_t>
        imageOffset;             // file offset of the image; nullopt when not in the file
    std::uint32_t imageSize = 0; // bytes at imageOffset
    // Groups only: the RT_ICON's 16-byte data entry and the RVA it gives, for a writer that
    // moves the image inside its group's bytes.
    std::optional<std::uint64_t> dataEntryOffset;
    std::uint32_t dataRva = 0;

    // The colour depth the directory claims, from the bit count or else the colour count.
    [[nodiscard]] std::uint32_t claimedDepth() const;
    [[nodiscard]] IconCandidate candidate() const;
};

// An RT_GROUP_ICON resource and its images.
struct IconGroup {
    ResourceName name;
    std::uint32_t language = 0;
    std::optional<std::uint64_t> fileOffset; // of the GRPICONDIR; nullopt when not in the file
    std::uint32_t size = 0;
    std::vector<IconDirEntry> entries; // empty when the group's header is damaged
};

// The most group entries read from one program, over all its groups: a system icon library holds
// a few thousand, while groups that share one crafted 65,535-entry directory would otherwise
// multiply it by the number of groups.
inline constexpr std::size_t maxGroupEntries = std::size_t{1} << 18;

// Which languages of a group name readIconGroups lists: the first, which the desktop shows, or
// every one, for what each language's directory names.
enum class GroupLanguages { First, Every };

// The program's icon groups in the resource directory's order, one per group name (its first
// language) unless every language is asked for; each image is looked up among the RT_ICON
// resources, preferring the group's language. More than maxGroupEntries entries in all is
// ResourceTooLarge.
[[nodiscard]] PeResult<std::vector<IconGroup>>
readIconGroups(ByteSource& source, const PeHeaders& headers,
               GroupLanguages languages = GroupLanguages::First);

// The entries of an .ico file (ICONDIR type 1, at least one image, every entry inside the file);
// nullopt when the bytes are not an icon file.
[[nodiscard]] std::optional<std::vector<IconDirEntry>> readIcoDirectory(ByteSource& source);

// The desktop takes a program's icon from its first group in this order: named groups first,
// compared case-sensitively, then numbered ones by ascending number.
[[nodiscard]] bool desktopOrderLess(const ResourceName& a, const ResourceName& b);

// The group the desktop shows (index into groups), nullopt when there is none.
[[nodiscard]] std::optional<std::size_t> desktopGroupIndex(std::span<const IconGroup> groups);

// The entries as the desktop's choice rules (iconchoice.h) take them.
[[nodiscard]] std::vector<IconCandidate> candidatesOf(std::span<const IconDirEntry> entries);

// The desktop's large icon size, as ExtractIcon hands icons out.
inline constexpr std::uint32_t largeIconSize = 32;

// The entry the desktop shows as a large icon (microsoftIconChoice at 32 pixels), whether or not
// its image is in the file: the desktop does not fall back on another image when it is missing.
[[nodiscard]] std::optional<std::size_t> bestLargeIconEntry(std::span<const IconDirEntry> entries);

} // namespace orvistan::pe
