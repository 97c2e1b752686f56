#include "pe/peheaders.h"

#include "pe/bytereader.h"

#include <algorithm>
#include <iterator>

namespace orvistan::pe {
namespace {

// Offsets from the PE/COFF format: the DOS header points at "PE\0\0", which the 20-byte COFF
// header follows, then the optional header whose layout depends on its magic.
constexpr std::size_t dosHeaderSize = 64;
constexpr std::size_t peOffsetField = 0x3c;
constexpr std::size_t coffHeaderSize = 24; // signature + COFF header
constexpr std::size_t sectionRowSize = 40;
constexpr std::uint16_t magicPe32 = 0x10b;
constexpr std::uint16_t magicPe32Plus = 0x20b;
constexpr std::uint32_t resourceDirectoryIndex = 2;
constexpr std::uint32_t certificateDirectoryIndex = 4;

// PE32+ widens the four stack and heap sizes from 4 to 8 bytes, which moves the directories from
// 96 to 112. The fields up to Subsystem keep their offsets, since the wider ImageBase takes the
// place of BaseOfData.
struct OptionalLayout {
    std::size_t fixedSize;     // bytes before the data directories
    std::size_t rvaCountField; // NumberOfRvaAndSizes
};
constexpr OptionalLayout pe32Layout{96, 92};
constexpr OptionalLayout pe32PlusLayout{112, 108};
// Fields shared by both layouts.
constexpr std::size_t sectionAlignmentField = 32;
constexpr std::size_t fileAlignmentField = 36;
constexpr std::size_t sizeOfImageField = 56;
constexpr std::size_t sizeOfHeadersField = 60;
constexpr std::size_t checkSumField = 64;
constexpr std::size_t subsystemField = 68;
// The directories start right after the 4-byte count, so a layout whose two numbers disagree does
// not compile.
static_assert(pe32Layout.rvaCountField + 4 == pe32Layout.fixedSize);
static_assert(pe32PlusLayout.rvaCountField + 4 == pe32PlusLayout.fixedSize);

// Entries are 8 bytes, so index 2 is at 96 + 16 = 112 in PE32 and at 128 in PE32+. An address of 0
// is how the format marks an unused entry, and it gives nullopt just as an index past the count
// does.
std::optional<DataDirectory> directoryAt(const ByteReader& optional, const OptionalLayout& layout,
                                         std::uint32_t rvaCount, std::uint32_t index) {
    if (index >= rvaCount)
        return std::nullopt;
    const std::size_t at = layout.fixedSize + 8 * std::size_t{index};
    const auto rva = optional.u32le(at);
    const auto size = optional.u32le(at + 4);
    if (!rva || !size || *rva == 0)
        return std::nullopt;
    return DataDirectory{*rva, *size};
}

// The Windows loader refuses more sections than this (PE format: NumberOfSections).
constexpr std::size_t maxUnorderedSections = 96;

// Both the overlap check and the address lookup measure a section through this, so they agree on
// where it ends.
std::uint32_t inMemory(const Section& section) {
    return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

// The field has no terminator when all 8 bytes are used; find then returns end() and nothing is
// erased. Text after the first NUL is dropped as well.
std::string sectionName(std::span<const std::uint8_t> raw) {
    std::string name(raw.begin(), raw.end());
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    return name;
}

} // namespace

const char* describe(PeError error) {
    // There is no default case, so a compiler can warn when a new PeError lacks a phrase. The
    // return after the switch serves only values outside the enum.
    switch (error) {
    case PeError::NotPe:
        return "not a PE program";
    case PeError::Truncated:
        return "the headers run past the end of the file";
    case PeError::BadHeaders:
        return "the headers contradict each other";
    case PeError::ResourceOutsideFile:
        return "the resource directory points outside the file";
    case PeError::ResourceLoop:
        return "the resource directory loops";
    case PeError::ResourceTooDeep:
        return "the resource directory is more than three levels deep";
    case PeError::ResourceMalformed:
        return "the resource directory is malformed";
    case PeError::ResourceTooLarge:
        return "the resource directory has too many entries";
    }
    return "damaged";
}

namespace {

// The DOS header's "MZ" and the COFF header it points at; the optional header's size and the
// number of sections come back for the stages after it.
struct CoffFacts {
    std::uint16_t sectionCount = 0;
    std::uint16_t optionalSize = 0;
};

PeResult<CoffFacts> readCoff(ByteSource& source, PeHeaders& headers) {
    const auto dos = source.fetch(0, dosHeaderSize);
    if (!dos)
        return PeError::NotPe;
    const ByteReader dosReader(*dos);
    if (dosReader.u16le(0) != 0x5a4d) // "MZ"
        return PeError::NotPe;
    headers.peOffset = *dosReader.u32le(peOffsetField);

    const auto coff = source.fetch(headers.peOffset, coffHeaderSize);
    if (!coff)
        return PeError::NotPe;
    const ByteReader coffReader(*coff);
    if (coffReader.u32le(0) != 0x00004550) // "PE\0\0"
        return PeError::NotPe;
    headers.machine = *coffReader.u16le(4);
    headers.characteristics = *coffReader.u16le(22);
    return CoffFacts{*coffReader.u16le(6), *coffReader.u16le(20)};
}

std::optional<PeError> readOptionalHeader(ByteSource& source, std::uint16_t optionalSize,
                                          PeHeaders& headers) {
    const std::uint64_t optionalOffset = headers.peOffset + coffHeaderSize;
    const auto optional = source.fetch(optionalOffset, optionalSize);
    if (!optional)
        return PeError::Truncated;
    const ByteReader optReader(*optional);
    const auto magic = optReader.u16le(0);
    if (!magic || (*magic != magicPe32 && *magic != magicPe32Plus))
        return PeError::NotPe;
    headers.pe32Plus = *magic == magicPe32Plus;
    const OptionalLayout& layout = headers.pe32Plus ? pe32PlusLayout : pe32Layout;
    if (optionalSize < layout.fixedSize)
        return PeError::BadHeaders;
    headers.sectionAlignment = *optReader.u32le(sectionAlignmentField);
    headers.fileAlignment = *optReader.u32le(fileAlignmentField);
    headers.sizeOfImage = *optReader.u32le(sizeOfImageField);
    headers.sizeOfHeaders = *optReader.u32le(sizeOfHeadersField);
    headers.checkSumOffset = optionalOffset + checkSumField;
    headers.checkSum = *optReader.u32le(checkSumField);
    headers.subsystem = *optReader.u16le(subsystemField);
    // Directories beyond the optional header's stated size do not exist, whatever the count says.
    const std::uint32_t storedCount = *optReader.u32le(layout.rvaCountField);
    const auto roomFor = static_cast<std::uint32_t>((optionalSize - layout.fixedSize) / 8);
    const std::uint32_t rvaCount = std::min({storedCount, roomFor, std::uint32_t{16}});
    headers.resources = directoryAt(optReader, layout, rvaCount, resourceDirectoryIndex);
    headers.certificates = directoryAt(optReader, layout, rvaCount, certificateDirectoryIndex);
    headers.sectionTableOffset = optionalOffset + optionalSize;
    return std::nullopt;
}

std::optional<PeError> readSectionTable(ByteSource& source, std::uint16_t sectionCount,
                                        PeHeaders& headers) {
    const auto table =
        source.fetch(headers.sectionTableOffset, std::uint64_t{sectionCount} * sectionRowSize);
    if (!table)
        return PeError::Truncated;
    const ByteReader tableReader(*table);
    headers.endOfSections = std::min<std::uint64_t>(headers.sizeOfHeaders, source.size());
    headers.sections.reserve(sectionCount);
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t row = i * sectionRowSize;
        Section section;
        section.name = sectionName(*tableReader.bytes(row, 8));
        section.virtualSize = *tableReader.u32le(row + 8);
        section.virtualAddress = *tableReader.u32le(row + 12);
        section.rawSize = *tableReader.u32le(row + 16);
        section.rawOffset = *tableReader.u32le(row + 20);
        section.characteristics = *tableReader.u32le(row + 36);
        if (section.rawSize != 0)
            headers.endOfSections = std::max<std::uint64_t>(
                headers.endOfSections, std::uint64_t{section.rawOffset} + section.rawSize);
        headers.sections.push_back(std::move(section));
    }
    return std::nullopt;
}

void noteSectionOrder(PeHeaders& headers) {
    headers.sectionsAscending = true;
    headers.lowestSectionRva = headers.sections.empty() ? 0 : UINT32_MAX;
    std::uint64_t previousEnd = 0;
    for (const Section& section : headers.sections) {
        headers.lowestSectionRva = std::min(headers.lowestSectionRva, section.virtualAddress);
        if (section.virtualAddress < previousEnd)
            headers.sectionsAscending = false;
        previousEnd =
            std::max(previousEnd, std::uint64_t{section.virtualAddress} + inMemory(section));
    }
}

} // namespace

PeResult<PeHeaders> readPeHeaders(ByteSource& source) {
    PeHeaders headers;
    const auto coff = readCoff(source, headers);
    if (!coff)
        return coff.error();
    if (const auto error = readOptionalHeader(source, coff->optionalSize, headers))
        return *error;
    if (const auto error = readSectionTable(source, coff->sectionCount, headers))
        return *error;
    noteSectionOrder(headers);
    // The loader lays sections out in ascending, disjoint order; a table that is not needs a
    // search through every row for each lookup, so it is held to the loader's documented limit.
    if (!headers.sectionsAscending && headers.sections.size() > maxUnorderedSections)
        return PeError::BadHeaders;
    return headers;
}

// The file size is not known here, so the offset may lie past the end of a shortened file, and
// callers must check it or fetch through a source that does.
std::optional<std::uint64_t> rvaToFileOffset(const PeHeaders& headers, std::uint32_t rva,
                                             std::uint32_t len) {
    const std::uint64_t end = std::uint64_t{rva} + len;
    // Only the bytes both mapped and stored come from the file; the rest of a section is
    // zero-filled memory.
    const auto holds = [&](const Section& section) {
        // For a section at 0x1000 with virtualSize 0x234, rawSize 0x400 and rawOffset 0x400,
        // stored is 0x234. Then 0x20 bytes at 0x1200 end at 0x1220 and map to offset 0x600, but
        // 0x40 bytes end at 0x1240 and are refused.
        const std::uint64_t stored = std::min(inMemory(section), section.rawSize);
        return rva >= section.virtualAddress &&
               end <= std::uint64_t{section.virtualAddress} + stored;
    };
    const auto& sections = headers.sections;
    if (headers.sectionsAscending) {
        // Disjoint and ascending: only the last section starting at or before rva can hold it.
        const auto after = std::upper_bound(sections.begin(), sections.end(), rva,
                                            [](std::uint32_t value, const Section& section) {
                                                return value < section.virtualAddress;
                                            });
        if (after != sections.begin() && holds(*std::prev(after)))
            return std::uint64_t{std::prev(after)->rawOffset} +
                   (rva - std::prev(after)->virtualAddress);
    } else {
        for (const Section& section : sections)
            if (holds(section))
                return std::uint64_t{section.rawOffset} + (rva - section.virtualAddress);
    }
    // Headers are mapped from address 0 exactly as stored, so there an address is its own file
    // offset. Without sections lowestSectionRva is 0, which would refuse every header range, hence
    // the other limit.
    const std::uint32_t firstSection =
        sections.empty() ? headers.sizeOfHeaders : headers.lowestSectionRva;
    if (end <= std::min(headers.sizeOfHeaders, firstSection))
        return rva;
    return std::nullopt;
}

} // namespace orvistan::pe
