#include "grow/stages.h"

#include "grow/appended.h"
#include "pe/bytereader.h"
#include "pe/bytewriter.h"

#include <algorithm>
#include <string_view>

namespace orvistan::grow {
namespace {

// PE/COFF offsets: the COFF header follows "PE\0\0", NumberOfSections 2 bytes into it; the
// optional header's fields count from its start; section rows take 40 bytes (VirtualSize at 8,
// VirtualAddress at 12, SizeOfRawData at 16, PointerToRawData at 20, Characteristics at 36).
constexpr std::uint64_t numberOfSectionsField = 4 + 2;
constexpr std::uint64_t sizeOfInitializedDataField = 8;
constexpr std::uint64_t sizeOfImageField = 56;
constexpr std::uint64_t sectionRowSize = 40;
// A section table ends where the first section's data starts; the format allows 96 rows.
constexpr std::size_t mostSections = 96;
constexpr std::uint32_t initializedData = 0x00000040;
constexpr std::uint32_t resourceCharacteristics = 0x40000040; // initialized data, readable
constexpr std::string_view resourceName = ".rsrc";
constexpr std::string_view oldResourceName = ".oldrsrc";

// Every value written here fits the field, but for the totals, which keep their low 32 bits.
void patch32(std::vector<storage::Patch>& patches, std::uint64_t at, std::uint64_t value) {
    patches.push_back(field32(at, static_cast<std::uint32_t>(value)));
}

// A section name as its row stores it: 8 bytes, NUL-padded.
ByteString rowName(std::string_view name) {
    ByteString bytes(8, 0);
    std::copy(name.begin(), name.end(), bytes.begin());
    return bytes;
}

// The grown section's: the resource section's own, or what resource compilers give one.
std::uint32_t characteristicsOf(const pe::PeHeaders& headers, const Placing& placing) {
    return placing.resourceSection ? headers.sections[*placing.resourceSection].characteristics
                                   : resourceCharacteristics;
}

// The optional header's totals, and the resource directory pointing at the new tree.
void sizeFields(const storage::InputFile& original, const pe::PeHeaders& headers,
                const Directories& directories, const Placing& placing, const Sizes& sizes,
                std::uint64_t treeSize, std::vector<storage::Patch>& patches) {
    const std::uint64_t imageEnd =
        pe::alignUp(placing.sectionRva + sizes.newVirtual, headers.sectionAlignment);
    patch32(patches, directories.optional + sizeOfImageField,
            std::max<std::uint64_t>(headers.sizeOfImage, imageEnd));
    const auto initialized =
        pe::ByteReader(original.read(directories.optional + sizeOfInitializedDataField, 4))
            .u32le(0)
            .value_or(0);
    if ((characteristicsOf(headers, placing) & initializedData) != 0 || !placing.inPlace)
        patch32(patches, directories.optional + sizeOfInitializedDataField,
                std::uint64_t{initialized} + (sizes.newRaw - placing.oldRaw));
    patch32(patches, directories.entry(resourceDirectory), placing.treeRva);
    patch32(patches, directories.entry(resourceDirectory) + 4, treeSize);
}

void growRow(const pe::PeHeaders& headers, const Placing& placing, const Sizes& sizes,
             HeaderPatches& out) {
    const std::uint64_t row =
        headers.sectionTableOffset + *placing.resourceSection * sectionRowSize;
    patch32(out.patches, row + 8, sizes.newVirtual);
    patch32(out.patches, row + 16, sizes.newRaw);
    out.placement = Placement::InPlace;
    out.section = headers.sections[*placing.resourceSection].name;
}

// The new header goes after the last; the bytes it takes must be free: inside the headers,
// before any section's data, and never used for anything else.
bool roomForRow(const storage::InputFile& original, const pe::PeHeaders& headers,
                std::uint64_t row) {
    std::uint64_t firstData = headers.sizeOfHeaders;
    for (const auto& s : headers.sections)
        if (s.rawSize != 0)
            firstData = std::min<std::uint64_t>(firstData, s.rawOffset);
    const auto slot = original.read(row, sectionRowSize);
    return headers.sections.size() < mostSections && row + sectionRowSize <= firstData &&
           slot.size() == sectionRowSize &&
           std::all_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<Refused> addRow(const storage::InputFile& original, const pe::PeHeaders& headers,
                              const Placing& placing, const Sizes& sizes, HeaderPatches& out) {
    const auto& sections = headers.sections;
    const std::uint64_t row = headers.sectionTableOffset + sections.size() * sectionRowSize;
    if (!roomForRow(original, headers, row))
        return Refused{Refusal::NoRoomForSection};
    ByteString header = rowName(resourceName);
    header.resize(sectionRowSize, 0);
    pe::put32le(header, 8, static_cast<std::uint32_t>(sizes.newVirtual));
    pe::put32le(header, 12, static_cast<std::uint32_t>(placing.sectionRva));
    pe::put32le(header, 16, static_cast<std::uint32_t>(sizes.newRaw));
    pe::put32le(header, 20, static_cast<std::uint32_t>(placing.sectionOffset));
    pe::put32le(header, 36, characteristicsOf(headers, placing));
    out.patches.push_back({row, header});
    ByteString count;
    pe::append16le(count, static_cast<std::uint32_t>(sections.size() + 1));
    out.patches.push_back({headers.peOffset + numberOfSectionsField, std::move(count)});
    out.placement = Placement::NewSection;
    out.section = resourceName;
    // Tools that look for the resources by the section's name find the new one.
    if (placing.resourceSection && sections[*placing.resourceSection].name == resourceName) {
        out.renamedFrom = resourceName;
        out.renamedTo = oldResourceName;
        out.patches.push_back(
            {headers.sectionTableOffset + *placing.resourceSection * sectionRowSize,
             rowName(oldResourceName)});
    }
    return std::nullopt;
}

// The symbol table's and the certificate table's file offsets, when what they point at moves.
// A pointer past the file's end points at nothing that moves, and stays as it is.
void followTail(const storage::InputFile& original, const pe::PeHeaders& headers,
                const Directories& directories, const Sizes& sizes, HeaderPatches& out) {
    const std::uint64_t eos = sizes.tailOffset;
    if (const auto symbols = readSymbolTable(original, headers);
        symbols && symbols->pointer >= eos && symbols->pointer < original.size() &&
        sizes.shift != 0) {
        patch32(out.patches, symbols->pointerField, sizes.moved(symbols->pointer));
        out.symbolTableMoves = true;
    }
    if (headers.certificates && headers.certificates->size != 0 &&
        headers.certificates->rva >= eos && headers.certificates->rva < original.size() &&
        sizes.shift != 0) {
        patch32(out.patches, directories.entry(certificateDirectory),
                sizes.moved(headers.certificates->rva));
        out.certificateMoves = true;
    }
}

// A section whose stored bytes overlap one of the patches (only a made-up file has such): it
// would change with the header.
const pe::Section* sectionUnder(const std::vector<storage::Patch>& patches,
                                const std::vector<pe::Section>& sections) {
    for (const auto& patch : patches)
        for (const auto& s : sections)
            if (s.rawSize != 0 && patch.offset < std::uint64_t{s.rawOffset} + s.rawSize &&
                s.rawOffset < patch.offset + patch.bytes.size())
                return &s;
    return nullptr;
}

} // namespace

Staged<HeaderPatches> patchHeaders(const storage::InputFile& original, const pe::PeHeaders& headers,
                                   const Directories& directories, const Placing& placing,
                                   const Sizes& sizes, std::uint64_t treeSize) {
    HeaderPatches out;
    sizeFields(original, headers, directories, placing, sizes, treeSize, out.patches);
    if (placing.inPlace)
        growRow(headers, placing, sizes, out);
    else if (auto refused = addRow(original, headers, placing, sizes, out))
        return std::move(*refused);
    followTail(original, headers, directories, sizes, out);
    // Every field the growth rewrites must be a header's alone.
    if (const pe::Section* under = sectionUnder(out.patches, headers.sections))
        return Refused{Refusal::SectionOverHeaders, under->name};
    return out;
}

} // namespace orvistan::grow
