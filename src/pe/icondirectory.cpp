#include "pe/icondirectory.h"

#include "pe/bytereader.h"
#include "pe/directorywriter.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

namespace orvistan::pe {
namespace {

// ICONDIR (reserved 0, type 1, count) is shared by .ico files and RT_GROUP_ICON resources.
constexpr std::uint16_t iconType = 1;

std::optional<std::uint16_t> iconDirCount(const ByteReader& reader) {
    // An empty optional compares unequal to any number, so input too short for these fields is
    // refused here too.
    if (reader.u16le(0) != 0 || reader.u16le(2) != iconType)
        return std::nullopt;
    return reader.u16le(4);
}

// Decodes the part both entry layouts share, skipping the byte at offset 3. The reads are
// dereferenced unchecked, so the caller must have fetched the whole entry at `at`.
IconDirEntry commonFields(const ByteReader& reader, std::size_t at) {
    IconDirEntry entry;
    entry.width = *reader.u8(at);
    entry.height = *reader.u8(at + 1);
    entry.colourCount = *reader.u8(at + 2);
    entry.planes = *reader.u16le(at + 4);
    entry.bitCount = *reader.u16le(at + 6);
    entry.bytesInRes = *reader.u32le(at + 8);
    return entry;
}

// RT_ICON resources by number, and by number and language; the first one listed wins.
struct ImageIndex {
    // Both maps borrow pointers into the resource list, which must stay alive and must not
    // reallocate while the index is in use.
    std::map<std::uint32_t, const ResourceEntry*> byNumber;
    std::map<std::pair<std::uint32_t, std::uint32_t>, const ResourceEntry*> byNumberAndLanguage;

    // Tries the exact language, then falls back on the first listed resource of that number in
    // whatever language; null when the number is absent.
    const ResourceEntry* find(std::uint32_t number, std::uint32_t language) const {
        if (const auto it = byNumberAndLanguage.find({number, language});
            it != byNumberAndLanguage.end())
            return it->second;
        const auto it = byNumber.find(number);
        return it == byNumber.end() ? nullptr : it->second;
    }
};

// The entries of one group, charged to the program's budget; nullopt when the budget is spent.
std::optional<std::vector<IconDirEntry>> groupEntries(ByteSource& source,
                                                      const ResourceEntry& group,
                                                      const ImageIndex& images,
                                                      std::size_t& budget) {
    if (!group.fileOffset || group.size < directoryHeaderSize)
        return std::vector<IconDirEntry>{};
    const auto head = source.fetch(*group.fileOffset, directoryHeaderSize);
    if (!head)
        return std::vector<IconDirEntry>{};
    const auto count = iconDirCount(ByteReader(*head));
    // Only the directory is needed; a longer resource may carry anything after it.
    if (!count || std::size_t{*count} * groupEntrySize > group.size - directoryHeaderSize)
        return std::vector<IconDirEntry>{};
    if (*count > budget)
        return std::nullopt;
    budget -= *count;
    const auto bytes =
        source.fetch(*group.fileOffset + directoryHeaderSize, std::size_t{*count} * groupEntrySize);
    if (!bytes)
        return std::vector<IconDirEntry>{};
    const ByteReader reader(*bytes);
    std::vector<IconDirEntry> entries;
    entries.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = i * groupEntrySize;
        IconDirEntry entry = commonFields(reader, at);
        entry.imageId = *reader.u16le(at + 12);
        if (const ResourceEntry* image = images.find(entry.imageId, group.language)) {
            entry.imageOffset = image->fileOffset;
            entry.imageSize = image->size;
            entry.dataEntryOffset = image->entryOffset;
            entry.dataRva = image->dataRva;
        }
        entries.push_back(entry);
    }
    return entries;
}

} // namespace

std::uint32_t IconDirEntry::claimedDepth() const {
    // The qualifier is needed: the plain name would find this member, which hides the free
    // function.
    return pe::claimedDepth(bitCount, colourCount);
}

IconCandidate IconDirEntry::candidate() const {
    return {storedSide(width), storedSide(height), claimedDepth()};
}

PeResult<std::vector<IconGroup>> readIconGroups(ByteSource& source, const PeHeaders& headers,
                                                GroupLanguages languages) {
    auto resources = readResources(source, headers, {rtIcon, rtGroupIcon});
    if (!resources)
        return resources.error();
    // All images are indexed before a group is read, so the order of icons and groups in the list
    // does not matter.
    ImageIndex images;
    for (const ResourceEntry& entry : *resources) {
        if (entry.type.number != rtIcon || !entry.name.isNumber)
            continue;
        // emplace leaves an existing key alone, which is what keeps the first one listed.
        images.byNumber.emplace(entry.name.number, &entry);
        images.byNumberAndLanguage.emplace(std::pair{entry.name.number, entry.language}, &entry);
    }
    // Only the last group kept is compared by name below, which relies on the languages of one
    // name being listed next to each other.
    std::vector<IconGroup> groups;
    std::size_t budget = maxGroupEntries;
    for (const ResourceEntry& entry : *resources) {
        if (entry.type.number != rtGroupIcon)
            continue;
        // Later languages of the same group name are the same icon in another language.
        if (languages == GroupLanguages::First && !groups.empty() &&
            groups.back().name == entry.name)
            continue;
        IconGroup group;
        group.name = entry.name;
        group.language = entry.language;
        group.fileOffset = entry.fileOffset;
        group.size = entry.size;
        auto entries = groupEntries(source, entry, images, budget);
        if (!entries)
            return PeError::ResourceTooLarge;
        group.entries = std::move(*entries);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::optional<std::vector<IconDirEntry>> readIcoDirectory(ByteSource& source) {
    const auto head = source.fetch(0, directoryHeaderSize);
    if (!head)
        return std::nullopt;
    const auto count = iconDirCount(ByteReader(*head));
    if (!count || *count == 0)
        return std::nullopt;
    const auto table = source.fetch(directoryHeaderSize, std::uint64_t{*count} * icoEntrySize);
    if (!table)
        return std::nullopt;
    const ByteReader reader(*table);
    std::vector<IconDirEntry> entries;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = i * icoEntrySize;
        IconDirEntry entry = commonFields(reader, at);
        const std::uint32_t offset = *reader.u32le(at + 12);
        entry.imageSize = entry.bytesInRes;
        if (offset <= source.size() && entry.imageSize <= source.size() - offset)
            entry.imageOffset = offset;
        entries.push_back(entry);
    }
    return entries;
}

bool desktopOrderLess(const ResourceName& a, const ResourceName& b) {
    if (a.isNumber != b.isNumber)
        return !a.isNumber;
    if (!a.isNumber)
        return a.name < b.name;
    return a.number < b.number;
}

std::optional<std::size_t> desktopGroupIndex(std::span<const IconGroup> groups) {
    if (groups.empty())
        return std::nullopt;
    std::size_t best = 0;
    for (std::size_t i = 1; i < groups.size(); ++i) {
        // The comparison is strict, so of several groups with an equal name the earliest stays
        // chosen.
        if (desktopOrderLess(groups[i].name, groups[best].name))
            best = i;
    }
    return best;
}

std::vector<IconCandidate> candidatesOf(std::span<const IconDirEntry> entries) {
    std::vector<IconCandidate> candidates;
    candidates.reserve(entries.size());
    for (const IconDirEntry& entry : entries)
        candidates.push_back(entry.candidate());
    return candidates;
}

std::optional<std::size_t> bestLargeIconEntry(std::span<const IconDirEntry> entries) {
    // candidatesOf makes one candidate per entry in the same order, so the index chosen there is
    // valid for `entries`.
    return microsoftIconChoice(candidatesOf(entries), largeIconSize);
}

} // namespace orvistan::pe
