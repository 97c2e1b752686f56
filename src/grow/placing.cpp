#include "grow/stages.h"

#include "pe/bytewriter.h"

#include <algorithm>

namespace orvistan::grow {
namespace {

// What one growth may add: the copied resources, the new images and their alignment.
constexpr std::uint64_t mostGrowth = std::uint64_t{512} << 20;

std::uint32_t inMemory(const pe::Section& section) {
    return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

// Where the mapped image ends: past every section's memory.
std::uint64_t highestRva(const std::vector<pe::Section>& sections) {
    std::uint64_t highest = 0;
    for (const auto& s : sections)
        highest = std::max<std::uint64_t>(highest, std::uint64_t{s.virtualAddress} + inMemory(s));
    return highest;
}

std::optional<std::size_t> resourceSectionOf(const pe::PeHeaders& headers) {
    std::optional<std::size_t> found;
    if (!headers.resources)
        return found;
    for (std::size_t i = 0; i < headers.sections.size(); ++i) {
        const auto& s = headers.sections[i];
        if (headers.resources->rva >= s.virtualAddress &&
            headers.resources->rva - s.virtualAddress < std::max(inMemory(s), s.rawSize))
            found = i;
    }
    return found;
}

// The resource section may grow where it is only when nothing follows it, in the file or in
// memory.
bool growsInPlace(const pe::PeHeaders& headers, std::size_t home, std::uint64_t highest) {
    const auto& sections = headers.sections;
    const auto& s = sections[home];
    if (s.rawSize == 0 || std::uint64_t{s.rawOffset} + s.rawSize != headers.endOfSections ||
        std::uint64_t{s.virtualAddress} + inMemory(s) != highest)
        return false;
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (i != home && sections[i].rawSize != 0 && sections[i].rawOffset >= s.rawOffset)
            return false;
    return true;
}

// Data in the directory's own section stays where it is only when that section grows in
// place, and only when it lies in its stored bytes; data in the headers is copied in with the
// new tree, as the headers are rewritten.
bool insideHome(const pe::Section& home, const pe::ResourceEntry& entry) {
    const std::uint64_t stored = std::min(inMemory(home), home.rawSize);
    return entry.fileOffset && entry.dataRva >= home.virtualAddress &&
           std::uint64_t{entry.dataRva} - home.virtualAddress + entry.size <= stored;
}

// Data in another section than the directory's (a packer keeps compressed resources in its
// own, whose file bytes are the packed stream its stub unpacks over at run time) is only
// right at its address: it keeps its RVA, and its bytes stay as they are. A section's memory
// counts, stored or not, as the loader maps it whole.
bool inOtherSection(const pe::PeHeaders& headers, std::optional<std::size_t> home,
                    const pe::ResourceEntry& entry) {
    for (std::size_t i = 0; i < headers.sections.size(); ++i) {
        const auto& s = headers.sections[i];
        if (home && i == *home)
            continue;
        if (entry.dataRva >= s.virtualAddress &&
            std::uint64_t{entry.dataRva} - s.virtualAddress + entry.size <= inMemory(s))
            return true;
    }
    return false;
}

// Data that begins in one section and runs into the next is neither a copy the program
// expects nor bytes that may stay.
bool acrossSections(const pe::PeHeaders& headers, const pe::ResourceEntry& entry) {
    for (const auto& s : headers.sections)
        if (entry.dataRva >= s.virtualAddress && entry.dataRva - s.virtualAddress < inMemory(s) &&
            std::uint64_t{entry.dataRva} - s.virtualAddress + entry.size > inMemory(s))
            return true;
    return false;
}

} // namespace

Placing placeTree(const pe::PeHeaders& headers) {
    Placing placing;
    placing.resourceSection = resourceSectionOf(headers);
    const std::uint64_t highest = highestRva(headers.sections);
    placing.inPlace =
        placing.resourceSection && growsInPlace(headers, *placing.resourceSection, highest);
    if (placing.inPlace) {
        const auto& s = headers.sections[*placing.resourceSection];
        const std::uint64_t start =
            pe::alignUp(std::uint64_t{std::max(s.rawSize, s.virtualSize)}, 8);
        placing.sectionOffset = s.rawOffset;
        placing.sectionRva = s.virtualAddress;
        placing.treeRva = s.virtualAddress + start;
        placing.contentOffset = s.rawOffset + start;
        placing.oldRaw = s.rawSize;
    } else {
        placing.sectionOffset = pe::alignUp(headers.endOfSections, headers.fileAlignment);
        // After everything mapped, the headers included (which a program without sections
        // maps alone).
        placing.sectionRva = pe::alignUp(
            std::max<std::uint64_t>({headers.sizeOfImage, highest, headers.sizeOfHeaders, 1}),
            headers.sectionAlignment);
        placing.treeRva = placing.sectionRva;
        placing.contentOffset = placing.sectionOffset;
    }
    return placing;
}

DataPlace dataPlace(const pe::PeHeaders& headers, const Placing& placing,
                    const pe::ResourceEntry& entry) {
    if (placing.inPlace && insideHome(headers.sections[*placing.resourceSection], entry))
        return DataPlace::InHome;
    if (inOtherSection(headers, placing.resourceSection, entry))
        return DataPlace::InOtherSection;
    if (acrossSections(headers, entry))
        return DataPlace::AcrossSections;
    return DataPlace::Copied;
}

Staged<Sizes> sizeGrowth(const pe::PeHeaders& headers, const Placing& placing,
                         std::uint64_t treeSize, std::uint64_t quantum,
                         std::uint64_t originalSize) {
    const std::uint64_t fileAlignment = headers.fileAlignment;
    Sizes sizes;
    sizes.tailOffset = headers.endOfSections;
    sizes.oldLength = originalSize;
    sizes.used = placing.contentOffset - placing.sectionOffset + treeSize;
    if (placing.inPlace) {
        sizes.shift = pe::alignUp(pe::alignUp(sizes.used, fileAlignment) - placing.oldRaw, quantum);
        sizes.newRaw = placing.oldRaw + sizes.shift;
        sizes.newVirtual = sizes.used;
    } else {
        sizes.newRaw = pe::alignUp(treeSize, fileAlignment);
        sizes.shift =
            pe::alignUp(placing.sectionOffset - headers.endOfSections + sizes.newRaw, quantum);
        sizes.newVirtual = treeSize;
    }
    sizes.newLength = originalSize + sizes.shift;
    if (sizes.shift > mostGrowth || sizes.newLength > 0xffffffffu || sizes.newRaw > 0xffffffffu ||
        placing.sectionRva + sizes.used > 0xffffffffu)
        return Refused{Refusal::TooLarge};
    return sizes;
}

} // namespace orvistan::grow
