#include "grow/grow.h"

#include "grow/appended.h"
#include "grow/resourcebuild.h"
#include "integrity/integrity.h"
#include "pe/bytereader.h"
#include "pe/directorywriter.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace orvistan::grow {
namespace {

// PE/COFF offsets: the COFF header follows "PE\0\0"; the optional header follows it, its data
// directories after 96 (PE32) or 112 (PE32+) bytes; section rows take 40 bytes.
constexpr std::uint64_t numberOfSectionsField = 4 + 2;
constexpr std::uint64_t optionalHeaderStart = 24;
constexpr std::uint64_t sizeOfInitializedDataField = 8;
constexpr std::uint64_t sizeOfImageField = 56;
constexpr std::uint64_t directoriesPe32 = 96;
constexpr std::uint64_t directoriesPe32Plus = 112;
constexpr std::uint64_t rvaCountPe32 = 92;
constexpr std::uint64_t rvaCountPe32Plus = 108;
constexpr std::uint32_t resourceDirectory = 2;
constexpr std::uint32_t certificateDirectory = 4;
constexpr std::uint32_t debugDirectory = 6;
constexpr std::size_t debugEntrySize = 28; // IMAGE_DEBUG_DIRECTORY; PointerToRawData at 24
constexpr std::uint64_t sectionRowSize = 40;
constexpr std::uint32_t initializedData = 0x00000040;
constexpr std::uint32_t resourceCharacteristics = 0x40000040; // initialized data, readable
// An installer looks for its first header on 512-byte steps, so its data moves by whole steps.
constexpr std::uint64_t installerStep = 512;
// A certificate table starts on an 8-byte boundary.
constexpr std::uint64_t certificateAlignment = 8;
// GRPICONDIR: reserved, type 1, count; GRPICONDIRENTRY: 14 bytes, the image's id at 12.
constexpr std::size_t groupHeaderSize = 6;
constexpr std::size_t groupEntrySize = 14;
constexpr std::uint32_t largestId = 0xffff;
constexpr std::uint32_t englishUs = 0x409;
constexpr std::uint32_t neutralLanguage = 0;
constexpr std::size_t rootHeaderBytes = 12;
// A group directory lists at most 65,535 images; a longer leaf holds nothing more to read.
constexpr std::size_t largestGroup = groupHeaderSize + groupEntrySize * 0xffff;
// Resources copied into a new section, in all: far beyond any real program's.
constexpr std::uint64_t mostCopied = std::uint64_t{256} << 20;
// The format's largest file alignment; a larger one would make every growth enormous.
constexpr std::uint64_t largestFileAlignment = 0x10000;
// What one growth may add: the copied resources, the new images and their alignment.
constexpr std::uint64_t mostGrowth = std::uint64_t{512} << 20;

std::uint64_t alignUp(std::uint64_t value, std::uint64_t to) {
    return to == 0 ? value : (value + to - 1) / to * to;
}

bool powerOfTwo(std::uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

ByteString le16(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

ByteString le32(std::uint64_t value) {
    ByteString out(4);
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

std::uint32_t inMemory(const pe::Section& section) {
    return section.virtualSize != 0 ? section.virtualSize : section.rawSize;
}

// The ids a group's directory names, or none when it is too short to be one.
std::vector<std::uint32_t> groupImageIds(std::span<const std::uint8_t> bytes) {
    const pe::ByteReader reader(bytes);
    const auto count = reader.u16le(4);
    std::vector<std::uint32_t> ids;
    if (!count)
        return ids;
    for (std::size_t i = 0; i < *count; ++i)
        if (const auto id = reader.u16le(groupHeaderSize + i * groupEntrySize + 12))
            ids.push_back(*id);
    return ids;
}

ByteString groupDirectory(const std::vector<NewImage>& images,
                          const std::vector<std::uint32_t>& ids) {
    std::vector<pe::GroupEntry> entries;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const NewImage& image = images[i];
        entries.push_back(
            {{pe::directorySide(image.width), pe::directorySide(image.height),
              static_cast<std::uint8_t>(image.bitCount < 8 ? 1u << image.bitCount : 0), 1,
              image.bitCount, static_cast<std::uint32_t>(image.bytes.size())},
             static_cast<std::uint16_t>(ids[i])});
    }
    return pe::groupDirectory(entries);
}

Plan refused(Refusal refusal, std::string detail = {}) {
    Plan plan;
    plan.refusal = refusal;
    plan.detail = std::move(detail);
    return plan;
}

struct Leaf {
    pe::ResourceEntry entry;
    bool drop = false;
};

// The language a new group takes: the one most of the program's resources have; neutral when
// they are spread over many (a program translated into each), which the loader falls back on
// whatever the user's language; English (US), as resource compilers default, when there are none.
std::uint32_t usualLanguage(const std::vector<pe::ResourceEntry>& entries) {
    if (entries.empty())
        return englishUs;
    std::map<std::uint32_t, std::size_t> counts;
    for (const auto& entry : entries)
        ++counts[entry.language];
    for (const auto& [language, count] : counts)
        if (2 * count > entries.size())
            return language;
    return neutralLanguage;
}

// The file offset of the first debug directory entry's data that lies at or after eos.
std::optional<std::uint64_t> debugDataAfter(const storage::InputFile& original,
                                            const pe::PeHeaders& headers, std::uint64_t directories,
                                            std::uint64_t eos) {
    const auto field = original.read(directories + 8 * debugDirectory, 8);
    const pe::ByteReader entry(field);
    const auto rva = entry.u32le(0), size = entry.u32le(4);
    if (!rva || !size || *rva == 0 || *size == 0 || *size > debugEntrySize * 256)
        return std::nullopt;
    const auto at = pe::rvaToFileOffset(headers, *rva, *size);
    if (!at)
        return std::nullopt;
    const auto table = original.read(*at, *size);
    const pe::ByteReader reader(table);
    for (std::size_t row = 0; reader.has(row, debugEntrySize); row += debugEntrySize) {
        const auto length = reader.u32le(row + 16), pointer = reader.u32le(row + 24);
        if (length && pointer && *length != 0 && *pointer >= eos)
            return *pointer;
    }
    return std::nullopt;
}

} // namespace

Plan plan(const storage::InputFile& original, const Request& request) {
    pe::InputFileSource source(original);
    const auto headersRead = pe::readPeHeaders(source);
    if (!headersRead)
        return refused(Refusal::NotAProgram, pe::describe(headersRead.error()));
    const pe::PeHeaders& headers = *headersRead;
    if (request.images.empty())
        return refused(Refusal::NoImages);
    for (std::size_t i = 0; i < request.images.size(); ++i) {
        const NewImage& image = request.images[i];
        const auto format =
            image.bytes.size() <= pe::maxImageBytes
                ? pe::probeImage(image.bytes, static_cast<std::uint32_t>(image.bytes.size()))
                : std::nullopt;
        if (!format || format->width != image.width || format->height != image.height)
            return refused(Refusal::ImageUnreadable, "image " + std::to_string(i + 1) + " (" +
                                                         std::to_string(image.width) + "x" +
                                                         std::to_string(image.height) +
                                                         ") is not an icon image of that size");
    }
    if (!powerOfTwo(headers.fileAlignment) || !powerOfTwo(headers.sectionAlignment) ||
        headers.fileAlignment > largestFileAlignment)
        return refused(Refusal::NotAProgram, pe::describe(pe::PeError::BadHeaders));
    if (headers.endOfSections > original.size())
        return refused(Refusal::SectionsPastEnd);

    const std::uint64_t optional = headers.peOffset + optionalHeaderStart;
    const std::uint64_t directories =
        optional + (headers.pe32Plus ? directoriesPe32Plus : directoriesPe32);
    // How many data directories there are: those the count gives that the optional header holds.
    std::uint64_t directoryCount = 0;
    {
        const auto count =
            pe::ByteReader(
                original.read(optional + (headers.pe32Plus ? rvaCountPe32Plus : rvaCountPe32), 4))
                .u32le(0);
        if (count && headers.sectionTableOffset >= directories)
            directoryCount =
                std::min<std::uint64_t>(*count, (headers.sectionTableOffset - directories) / 8);
        if (directoryCount <= resourceDirectory)
            return refused(Refusal::NoResourceSlot);
    }

    const auto entriesRead = pe::readResources(source, headers);
    if (!entriesRead)
        return refused(Refusal::ResourcesDamaged, pe::describe(entriesRead.error()));
    std::vector<Leaf> leaves;
    // One resource named twice (only a damaged tree does) would leave the loader's search to
    // choose between them, and the new tree could not say which it keeps.
    std::set<std::tuple<std::string, std::string, std::uint32_t>> seen;
    for (const auto& entry : *entriesRead) {
        if (!seen.emplace(entry.type.text(), entry.name.text(), entry.language).second)
            return refused(Refusal::ResourcesDamaged, "it names resource " + entry.type.text() +
                                                          "/" + entry.name.text() + " twice");
        leaves.push_back({entry, false});
    }
    const auto bytesOf = [&](const pe::ResourceEntry& entry,
                             std::size_t most = SIZE_MAX) -> std::optional<ByteString> {
        if (!entry.fileOffset)
            return std::nullopt;
        return original.read(*entry.fileOffset, std::min<std::size_t>(entry.size, most));
    };

    // The group replaced, the images only it uses, and the ids the new images take.
    Layout layout;
    layout.oldLength = original.size();
    std::optional<std::size_t> target;
    if (request.group) {
        for (std::size_t i = 0; i < leaves.size() && !target; ++i)
            if (leaves[i].entry.type.isNumber && leaves[i].entry.type.number == pe::rtGroupIcon &&
                leaves[i].entry.name == *request.group)
                target = i;
        if (!target)
            return refused(Refusal::GroupNotFound, request.group->text());
        layout.group = leaves[*target].entry.name;
        layout.language = leaves[*target].entry.language;
        leaves[*target].drop = true;
    } else {
        std::set<std::uint32_t> taken;
        for (const auto& leaf : leaves)
            if (leaf.entry.type.isNumber && leaf.entry.type.number == pe::rtGroupIcon &&
                leaf.entry.name.isNumber)
                taken.insert(leaf.entry.name.number);
        std::uint32_t id = 1;
        while (taken.contains(id))
            ++id;
        layout.group = pe::ResourceName{true, id, {}};
        layout.language = usualLanguage(*entriesRead);
        layout.groupCreated = true;
    }
    std::set<std::uint32_t> usedElsewhere, usedByTarget;
    std::uint32_t highestIcon = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const auto& entry = leaves[i].entry;
        if (!entry.type.isNumber)
            continue;
        // A group names its images by 16-bit ids, so only those can collide with new ones.
        if (entry.type.number == pe::rtIcon && entry.name.isNumber &&
            entry.name.number <= largestId)
            highestIcon = std::max(highestIcon, entry.name.number);
        if (entry.type.number != pe::rtGroupIcon)
            continue;
        const auto bytes = bytesOf(entry, largestGroup);
        if (!bytes)
            continue;
        for (const auto id : groupImageIds(*bytes))
            (target && i == *target ? usedByTarget : usedElsewhere).insert(id);
    }
    for (auto& leaf : leaves)
        if (leaf.entry.type.isNumber && leaf.entry.type.number == pe::rtIcon &&
            leaf.entry.name.isNumber && usedByTarget.contains(leaf.entry.name.number) &&
            !usedElsewhere.contains(leaf.entry.name.number)) {
            leaf.drop = true;
            if (layout.droppedImageIds.empty() ||
                layout.droppedImageIds.back() != leaf.entry.name.number)
                layout.droppedImageIds.push_back(leaf.entry.name.number);
        }
    if (request.images.size() > largestId - highestIcon)
        return refused(Refusal::TooManyIcons);
    for (std::uint32_t i = 0; i < request.images.size(); ++i)
        layout.newImageIds.push_back(highestIcon + 1 + i);

    // Where the new tree goes: at the end of the resource section when it is the last one in
    // the file and in memory, else in a section of its own after every other.
    const auto& sections = headers.sections;
    std::optional<std::size_t> resourceSection;
    if (headers.resources)
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const auto& s = sections[i];
            if (headers.resources->rva >= s.virtualAddress &&
                headers.resources->rva - s.virtualAddress < std::max(inMemory(s), s.rawSize))
                resourceSection = i;
        }
    std::uint64_t highestRva = 0;
    for (const auto& s : sections)
        highestRva =
            std::max<std::uint64_t>(highestRva, std::uint64_t{s.virtualAddress} + inMemory(s));
    bool inPlace = false;
    if (resourceSection) {
        const auto& s = sections[*resourceSection];
        inPlace = s.rawSize != 0 &&
                  std::uint64_t{s.rawOffset} + s.rawSize == headers.endOfSections &&
                  std::uint64_t{s.virtualAddress} + inMemory(s) == highestRva;
        for (std::size_t i = 0; i < sections.size() && inPlace; ++i)
            if (i != *resourceSection && sections[i].rawSize != 0 &&
                sections[i].rawOffset >= s.rawOffset)
                inPlace = false;
    }
    // Data in the directory's own section stays where it is only when that section grows in
    // place, and only when it lies in its stored bytes; data in the headers is copied in with the
    // new tree, as the headers are rewritten.
    const auto insideHome = [&](const pe::ResourceEntry& entry) {
        const auto& s = sections[*resourceSection];
        const std::uint64_t stored = std::min(inMemory(s), s.rawSize);
        return entry.fileOffset && entry.dataRva >= s.virtualAddress &&
               std::uint64_t{entry.dataRva} - s.virtualAddress + entry.size <= stored;
    };
    // Data in another section than the directory's (a packer keeps compressed resources in its
    // own, whose file bytes are the packed stream its stub unpacks over at run time) is only
    // right at its address: it keeps its RVA, and its bytes stay as they are. A section's memory
    // counts, stored or not, as the loader maps it whole.
    const auto otherSection = [&](const pe::ResourceEntry& entry) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const auto& s = sections[i];
            if (resourceSection && i == *resourceSection)
                continue;
            if (entry.dataRva >= s.virtualAddress &&
                std::uint64_t{entry.dataRva} - s.virtualAddress + entry.size <= inMemory(s))
                return i;
        }
        return std::nullopt;
    };
    // Data that begins in one section and runs into the next is neither a copy the program
    // expects nor bytes that may stay.
    const auto acrossSections = [&](const pe::ResourceEntry& entry) {
        for (const auto& s : sections)
            if (entry.dataRva >= s.virtualAddress &&
                entry.dataRva - s.virtualAddress < inMemory(s) &&
                std::uint64_t{entry.dataRva} - s.virtualAddress + entry.size > inMemory(s))
                return true;
        return false;
    };
    const auto newGroup = [&] {
        BuildLeaf out;
        out.type = pe::ResourceName{true, pe::rtGroupIcon, {}};
        out.name = layout.group;
        out.language = layout.language;
        out.codePage = target ? leaves[*target].entry.codePage : 0;
        out.bytes = groupDirectory(request.images, layout.newImageIds);
        return out;
    };
    std::vector<BuildLeaf> build;
    std::uint64_t copied = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const Leaf& leaf = leaves[i];
        // The replaced group takes its old leaf's place: named groups stay in the order the
        // loader's binary search and the shell's first-group rule read them in.
        if (target && i == *target)
            build.push_back(newGroup());
        if (leaf.drop)
            continue;
        BuildLeaf out;
        out.type = leaf.entry.type;
        out.name = leaf.entry.name;
        out.language = leaf.entry.language;
        out.codePage = leaf.entry.codePage;
        if (inPlace && insideHome(leaf.entry)) {
            out.keptRva = leaf.entry.dataRva;
            out.keptSize = leaf.entry.size;
        } else if (otherSection(leaf.entry)) {
            out.keptRva = leaf.entry.dataRva;
            out.keptSize = leaf.entry.size;
            ++layout.keptInOtherSections;
        } else if (acrossSections(leaf.entry)) {
            return refused(Refusal::ResourceAcrossSections,
                           leaf.entry.type.text() + "/" + leaf.entry.name.text());
        } else {
            // Leaves of a crafted tree may all name one large blob; the copies are held to
            // what a resource section can hold.
            if (leaf.entry.size > mostCopied - copied)
                return refused(Refusal::TooLarge);
            copied += leaf.entry.size;
            auto bytes = bytesOf(leaf.entry);
            if (!bytes)
                return refused(Refusal::ResourceNotInFile,
                               leaf.entry.type.text() + "/" + leaf.entry.name.text());
            out.bytes = std::move(*bytes);
        }
        build.push_back(std::move(out));
    }
    const auto insert = [&](BuildLeaf leaf) {
        const auto at = insertionPoint(build, leaf);
        build.insert(build.begin() + static_cast<std::ptrdiff_t>(at), std::move(leaf));
    };
    for (std::size_t i = 0; i < request.images.size(); ++i)
        insert({pe::ResourceName{true, pe::rtIcon, {}},
                pe::ResourceName{true, layout.newImageIds[i], {}}, layout.language, 0, std::nullopt,
                0, request.images[i].bytes});
    if (!target)
        insert(newGroup());

    ByteString rootHeader(rootHeaderBytes, 0);
    if (headers.resources)
        if (const auto at = pe::rvaToFileOffset(headers, headers.resources->rva, rootHeaderBytes))
            rootHeader = original.read(*at, rootHeaderBytes);

    // The new tree's place in memory and in the file.
    const std::uint64_t fileAlignment = headers.fileAlignment;
    const std::uint64_t eos = headers.endOfSections;
    std::uint64_t treeRva = 0, contentOffset = 0, sectionOffset = 0, sectionRva = 0;
    std::uint32_t oldRaw = 0;
    if (inPlace) {
        const auto& s = sections[*resourceSection];
        const std::uint64_t start = alignUp(std::max(s.rawSize, s.virtualSize), 8);
        sectionOffset = s.rawOffset;
        sectionRva = s.virtualAddress;
        treeRva = s.virtualAddress + start;
        contentOffset = s.rawOffset + start;
        oldRaw = s.rawSize;
    } else {
        sectionOffset = alignUp(eos, fileAlignment);
        // After everything mapped, the headers included (which a program without sections
        // maps alone).
        sectionRva = alignUp(
            std::max<std::uint64_t>({headers.sizeOfImage, highestRva, headers.sizeOfHeaders, 1}),
            headers.sectionAlignment);
        treeRva = sectionRva;
        contentOffset = sectionOffset;
    }
    if (treeRva > 0x7fffffffu)
        return refused(Refusal::TooLarge);
    BuiltTree tree;
    try {
        tree = buildTree(build, static_cast<std::uint32_t>(treeRva), rootHeader);
    } catch (const std::length_error&) {
        return refused(Refusal::TooLarge);
    }

    // The debug directory names its data by file offset too, from inside a section whose bytes
    // stay as they are: data of its after the sections would be lost when it moves.
    if (const auto debug = directoryCount > debugDirectory
                               ? debugDataAfter(original, headers, directories, eos)
                               : std::nullopt)
        return refused(Refusal::DebugDataAppended, std::to_string(*debug));
    const auto appended = classifyAppended(original, headers, eos);
    layout.appended = appended.parts;
    if (const auto* unknown = appended.firstUnknown(); unknown && !request.moveAppendedData)
        return refused(Refusal::UnknownAppendedData, unknown->what);
    std::uint64_t quantum = std::max(fileAlignment, certificateAlignment);
    if (appended.installer && appended.installer->headerOffset >= eos)
        quantum = std::max(quantum, installerStep);

    const std::uint64_t used = contentOffset - sectionOffset + tree.bytes.size();
    std::uint64_t newRaw = 0, shift = 0;
    if (inPlace) {
        shift = alignUp(alignUp(used, fileAlignment) - oldRaw, quantum);
        newRaw = oldRaw + shift;
    } else {
        newRaw = alignUp(tree.bytes.size(), fileAlignment);
        shift = alignUp(sectionOffset - eos + newRaw, quantum);
    }
    const std::uint64_t newLength = original.size() + shift;
    if (shift > mostGrowth || newLength > 0xffffffffu || newRaw > 0xffffffffu ||
        sectionRva + used > 0xffffffffu)
        return refused(Refusal::TooLarge);

    // The header fields that follow the growth.
    Plan out;
    std::vector<storage::Patch>& patches = out.headerPatches;
    const auto patch32 = [&](std::uint64_t at, std::uint64_t value) {
        patches.push_back({at, le32(value)});
    };
    const std::uint64_t newVirtual = inPlace ? used : tree.bytes.size();
    const std::uint64_t imageEnd = alignUp(sectionRva + newVirtual, headers.sectionAlignment);
    patch32(optional + sizeOfImageField, std::max<std::uint64_t>(headers.sizeOfImage, imageEnd));
    const auto initialized = pe::ByteReader(original.read(optional + sizeOfInitializedDataField, 4))
                                 .u32le(0)
                                 .value_or(0);
    const std::uint32_t characteristics =
        resourceSection ? sections[*resourceSection].characteristics : resourceCharacteristics;
    if ((characteristics & initializedData) != 0 || !inPlace)
        patch32(optional + sizeOfInitializedDataField,
                std::uint64_t{initialized} + (newRaw - oldRaw));
    patch32(directories + 8 * resourceDirectory, treeRva);
    patch32(directories + 8 * resourceDirectory + 4, tree.bytes.size());
    if (inPlace) {
        const std::uint64_t row = headers.sectionTableOffset + *resourceSection * sectionRowSize;
        patch32(row + 8, newVirtual);
        patch32(row + 16, newRaw);
        layout.placement = Placement::InPlace;
        layout.section = sections[*resourceSection].name;
    } else {
        // The new header goes after the last; the bytes it takes must be free: inside the
        // headers, before any section's data, and never used for anything else.
        const std::uint64_t row = headers.sectionTableOffset + sections.size() * sectionRowSize;
        std::uint64_t firstData = headers.sizeOfHeaders;
        for (const auto& s : sections)
            if (s.rawSize != 0)
                firstData = std::min<std::uint64_t>(firstData, s.rawOffset);
        const auto slot = original.read(row, sectionRowSize);
        if (sections.size() >= 96 || row + sectionRowSize > firstData ||
            slot.size() != sectionRowSize ||
            std::any_of(slot.begin(), slot.end(), [](std::uint8_t b) { return b != 0; }))
            return refused(Refusal::NoRoomForSection);
        ByteString header(sectionRowSize, 0);
        const std::string name = ".rsrc";
        std::copy(name.begin(), name.end(), header.begin());
        const auto set32 = [&](std::size_t at, std::uint64_t value) {
            const auto bytes = le32(value);
            std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
        };
        set32(8, newVirtual);
        set32(12, sectionRva);
        set32(16, newRaw);
        set32(20, sectionOffset);
        set32(36, characteristics);
        patches.push_back({row, header});
        patches.push_back({headers.peOffset + numberOfSectionsField,
                           le16(static_cast<std::uint32_t>(sections.size() + 1))});
        layout.placement = Placement::NewSection;
        layout.section = name;
        // Tools that look for the resources by the section's name find the new one.
        if (resourceSection && sections[*resourceSection].name == name) {
            layout.renamedFrom = name;
            layout.renamedTo = ".oldrsrc";
            ByteString renamed(8, 0);
            std::copy(layout.renamedTo.begin(), layout.renamedTo.end(), renamed.begin());
            patches.push_back(
                {headers.sectionTableOffset + *resourceSection * sectionRowSize, renamed});
        }
    }
    const auto moved = [&](std::uint64_t offset) {
        return offset >= eos ? offset + shift : offset;
    };
    // A pointer past the file's end points at nothing that moves, and stays as it is.
    if (const auto symbols = readSymbolTable(original, headers);
        symbols && symbols->pointer >= eos && symbols->pointer < original.size() && shift != 0) {
        patch32(symbols->pointerField, moved(symbols->pointer));
        layout.symbolTableMoves = true;
    }
    if (headers.certificates && headers.certificates->size != 0 &&
        headers.certificates->rva >= eos && headers.certificates->rva < original.size() &&
        shift != 0) {
        patch32(directories + 8 * certificateDirectory, moved(headers.certificates->rva));
        layout.certificateMoves = true;
    }

    // Every field the growth rewrites must be a header's alone: a section whose bytes overlap
    // one (only a made-up file has such) would change with it.
    for (const auto& patch : patches)
        for (const auto& s : sections)
            if (s.rawSize != 0 && patch.offset < std::uint64_t{s.rawOffset} + s.rawSize &&
                s.rawOffset < patch.offset + patch.bytes.size())
                return refused(Refusal::SectionOverHeaders, s.name);

    ByteString content(static_cast<std::size_t>(newRaw - (contentOffset - sectionOffset)), 0);
    std::copy(tree.bytes.begin(), tree.bytes.end(), content.begin());
    out.sectionBytes = std::move(content);
    out.sectionBytesOffset = contentOffset;
    layout.installerStubGrows = appended.installer && appended.installer->headerOffset >= eos;
    if (appended.installer && appended.installer->valid && appended.installer->enabled) {
        out.installerCrcFrom = appended.installer->coveredFrom;
        out.installerCrcOffset = moved(appended.installer->crcOffset);
        layout.installerResealed = true;
    }
    if (headers.checkSum != 0) {
        out.checksumOffset = headers.checkSumOffset;
        layout.checksumRecomputed = true;
    }

    layout.hadResources = headers.resources.has_value();
    layout.oldRawSize = oldRaw;
    layout.newRawSize = static_cast<std::uint32_t>(newRaw);
    layout.treeRva = static_cast<std::uint32_t>(treeRva);
    layout.treeSize = static_cast<std::uint32_t>(tree.bytes.size());
    layout.newLength = newLength;
    layout.tailOffset = eos;
    layout.tailShift = eos < original.size() ? shift : 0;
    out.layout = std::move(layout);
    return out;
}

std::vector<storage::Patch> patchesFor(const storage::InputFile& original, const Plan& plan) {
    const Layout& layout = plan.layout;
    const std::uint64_t shift = layout.newLength - layout.oldLength;
    std::vector<storage::Patch> patches;
    // From the end of the sections on, the new file is written whole: the gap and the new
    // section's bytes, then the appended data at its new place.
    const std::uint64_t from = std::min(layout.tailOffset, plan.sectionBytesOffset);
    ByteString rest(static_cast<std::size_t>(layout.newLength - from), 0);
    std::copy(plan.sectionBytes.begin(), plan.sectionBytes.end(),
              rest.begin() + static_cast<std::ptrdiff_t>(plan.sectionBytesOffset - from));
    if (layout.tailOffset < layout.oldLength)
        original.readInto(layout.tailOffset,
                          std::span(rest).subspan(
                              static_cast<std::size_t>(layout.tailOffset + shift - from),
                              static_cast<std::size_t>(layout.oldLength - layout.tailOffset)));
    patches.push_back({from, std::move(rest)});
    patches.insert(patches.end(), plan.headerPatches.begin(), plan.headerPatches.end());

    if (plan.installerCrcFrom) {
        integrity::NsisCheck moved;
        moved.coveredFrom = *plan.installerCrcFrom;
        moved.crcOffset = plan.installerCrcOffset;
        const std::uint32_t crc = integrity::nsisCrcAfter(original, moved, patches);
        patches.push_back({plan.installerCrcOffset, le32(crc)});
    }
    if (layout.checksumRecomputed) {
        const std::uint32_t sum =
            integrity::peChecksumAfter(original, plan.checksumOffset, layout.newLength, patches);
        patches.push_back({plan.checksumOffset, le32(sum)});
    }
    return patches;
}

storage::ReplaceOutcome write(const storage::InputFile& original, const Plan& plan,
                              const std::filesystem::path& target) {
    return storage::replaceFile(
        {&original, target, plan.layout.newLength, patchesFor(original, plan)});
}

} // namespace orvistan::grow
