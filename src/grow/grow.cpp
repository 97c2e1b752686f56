#include "grow/grow.h"

#include "grow/appended.h"
#include "grow/resourcebuild.h"
#include "grow/stages.h"
#include "integrity/integrity.h"
#include "pe/bytereader.h"
#include "pe/directorywriter.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace orvistan::grow {
namespace {

// PE/COFF offsets: the optional header follows the 4-byte signature and the 20-byte COFF
// header, its data directories after 96 (PE32) or 112 (PE32+) bytes, their count just before.
constexpr std::uint64_t optionalHeaderStart = 24;
constexpr std::uint64_t directoriesPe32 = 96;
constexpr std::uint64_t directoriesPe32Plus = 112;
constexpr std::uint64_t rvaCountPe32 = 92;
constexpr std::uint64_t rvaCountPe32Plus = 108;
constexpr std::size_t debugEntrySize = 28; // IMAGE_DEBUG_DIRECTORY; PointerToRawData at 24
// An installer looks for its first header on 512-byte steps, so its data moves by whole steps.
constexpr std::uint64_t installerStep = 512;
// A certificate table starts on an 8-byte boundary.
constexpr std::uint64_t certificateAlignment = 8;
// A group names its images by 16-bit ids.
constexpr std::uint32_t largestId = 0xffff;
constexpr std::uint32_t englishUs = 0x409;
constexpr std::uint32_t neutralLanguage = 0;
constexpr std::size_t rootHeaderBytes = 12;
// Resources copied into a new section, in all: far beyond any real program's.
constexpr std::uint64_t mostCopied = std::uint64_t{256} << 20;
// The format's largest file alignment; a larger one would make every growth enormous.
constexpr std::uint64_t largestFileAlignment = 0x10000;

Plan refused(Refused why) {
    Plan plan;
    plan.refusal = why.refusal;
    plan.detail = std::move(why.detail);
    return plan;
}

bool powerOfTwo(std::uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

std::string resourceText(const pe::ResourceEntry& entry) {
    return entry.type.text() + "/" + entry.name.text();
}

std::optional<ByteString> bytesOf(const storage::InputFile& original,
                                  const pe::ResourceEntry& entry, std::size_t most = SIZE_MAX) {
    if (!entry.fileOffset)
        return std::nullopt;
    return original.read(*entry.fileOffset, std::min<std::size_t>(entry.size, most));
}

// The request checked: images the format can hold, each the size it claims.
std::optional<Refused> checkImages(const std::vector<NewImage>& images) {
    if (images.empty())
        return Refused{Refusal::NoImages};
    for (std::size_t i = 0; i < images.size(); ++i) {
        const NewImage& image = images[i];
        const auto format =
            image.bytes.size() <= pe::maxImageBytes
                ? pe::probeImage(image.bytes, static_cast<std::uint32_t>(image.bytes.size()))
                : std::nullopt;
        if (!format || format->width != image.width || format->height != image.height)
            return Refused{Refusal::ImageUnreadable, "image " + std::to_string(i + 1) + " (" +
                                                         std::to_string(image.width) + "x" +
                                                         std::to_string(image.height) +
                                                         ") is not an icon image of that size"};
    }
    return std::nullopt;
}

// The headers checked: alignments that are the format's, sections inside the file, and a data
// directory for the resources.
Staged<Directories> checkHeaders(const storage::InputFile& original, const pe::PeHeaders& headers) {
    if (!powerOfTwo(headers.fileAlignment) || !powerOfTwo(headers.sectionAlignment) ||
        headers.fileAlignment > largestFileAlignment)
        return Refused{Refusal::NotAProgram, pe::describe(pe::PeError::BadHeaders)};
    if (headers.endOfSections > original.size())
        return Refused{Refusal::SectionsPastEnd};
    Directories directories;
    directories.optional = headers.peOffset + optionalHeaderStart;
    directories.table =
        directories.optional + (headers.pe32Plus ? directoriesPe32Plus : directoriesPe32);
    // How many data directories there are: those the count gives that the optional header holds.
    const auto count =
        pe::ByteReader(original.read(directories.optional +
                                         (headers.pe32Plus ? rvaCountPe32Plus : rvaCountPe32),
                                     4))
            .u32le(0);
    if (count && headers.sectionTableOffset >= directories.table)
        directories.count =
            std::min<std::uint64_t>(*count, (headers.sectionTableOffset - directories.table) / 8);
    if (directories.count <= resourceDirectory)
        return Refused{Refusal::NoResourceSlot};
    return directories;
}

// The tree read, each resource once: one named twice (only a damaged tree does) would leave the
// loader's search to choose between them, and the new tree could not say which it keeps.
Staged<std::vector<pe::ResourceEntry>> readTree(pe::ByteSource& source,
                                                const pe::PeHeaders& headers) {
    auto entries = pe::readResources(source, headers);
    if (!entries)
        return Refused{Refusal::ResourcesDamaged, pe::describe(entries.error())};
    std::set<std::tuple<std::string, std::string, std::uint32_t>> seen;
    for (const auto& entry : *entries)
        if (!seen.emplace(entry.type.text(), entry.name.text(), entry.language).second)
            return Refused{Refusal::ResourcesDamaged,
                           "it names resource " + resourceText(entry) + " twice"};
    return std::move(entries).value();
}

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

// The group the new images make, what it leaves out of the tree, and the ids its images take.
struct GroupChoice {
    std::optional<std::size_t> target; // the replaced group's entry; nullopt: a new group
    pe::ResourceName name;
    std::uint32_t language = 0;
    std::vector<bool> dropped; // per entry of the original: left out of the new tree
    std::vector<std::uint32_t> newImageIds;
    std::vector<std::uint32_t> droppedImageIds; // the replaced group's images no other uses
};

// The group replaced (its first language, as the desktop reads it), or a new one, numbered as a
// resource compiler numbers one.
Staged<GroupChoice> nameGroup(const std::vector<pe::ResourceEntry>& entries,
                              const Request& request) {
    GroupChoice choice;
    if (request.group) {
        for (std::size_t i = 0; i < entries.size() && !choice.target; ++i)
            if (isType(entries[i], pe::rtGroupIcon) && entries[i].name == *request.group)
                choice.target = i;
        if (!choice.target)
            return Refused{Refusal::GroupNotFound, request.group->text()};
        choice.name = entries[*choice.target].name;
        choice.language = entries[*choice.target].language;
        return choice;
    }
    std::set<std::uint32_t> taken;
    for (const auto& entry : entries)
        if (isType(entry, pe::rtGroupIcon) && entry.name.isNumber)
            taken.insert(entry.name.number);
    std::uint32_t id = 1;
    while (taken.contains(id))
        ++id;
    choice.name = pe::ResourceName{true, id, {}};
    choice.language = usualLanguage(entries);
    return choice;
}

// The images only the replaced group names leave with it; the new ones take the ids after the
// highest an image has.
Staged<GroupChoice> chooseGroup(const storage::InputFile& original,
                                const std::vector<pe::ResourceEntry>& entries,
                                const Request& request) {
    auto choice = nameGroup(entries, request);
    if (!choice)
        return choice;
    std::set<std::uint32_t> usedElsewhere, usedByTarget;
    std::uint32_t highestIcon = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // Only 16-bit ids can collide with the new ones.
        if (isType(entry, pe::rtIcon) && entry.name.isNumber && entry.name.number <= largestId)
            highestIcon = std::max(highestIcon, entry.name.number);
        if (!isType(entry, pe::rtGroupIcon))
            continue;
        if (const auto bytes = bytesOf(original, entry, largestGroup))
            for (const auto id : groupImageIds(*bytes))
                (choice->target && i == *choice->target ? usedByTarget : usedElsewhere).insert(id);
    }
    choice->dropped.assign(entries.size(), false);
    if (choice->target)
        choice->dropped[*choice->target] = true;
    auto& dropped = choice->droppedImageIds;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& name = entries[i].name;
        if (isType(entries[i], pe::rtIcon) && name.isNumber && usedByTarget.contains(name.number) &&
            !usedElsewhere.contains(name.number)) {
            choice->dropped[i] = true;
            if (dropped.empty() || dropped.back() != name.number)
                dropped.push_back(name.number);
        }
    }
    if (request.images.size() > largestId - highestIcon)
        return Refused{Refusal::TooManyIcons};
    for (std::uint32_t i = 0; i < request.images.size(); ++i)
        choice->newImageIds.push_back(highestIcon + 1 + i);
    return choice;
}

BuildLeaf groupLeaf(const GroupChoice& group, const std::vector<pe::ResourceEntry>& entries,
                    const std::vector<NewImage>& images) {
    std::vector<pe::GroupEntry> rows;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const NewImage& image = images[i];
        rows.push_back({{pe::directorySide(image.width), pe::directorySide(image.height),
                         static_cast<std::uint8_t>(image.bitCount < 8 ? 1u << image.bitCount : 0),
                         1, image.bitCount, static_cast<std::uint32_t>(image.bytes.size())},
                        static_cast<std::uint16_t>(group.newImageIds[i])});
    }
    BuildLeaf leaf;
    leaf.type = pe::ResourceName{true, pe::rtGroupIcon, {}};
    leaf.name = group.name;
    leaf.language = group.language;
    leaf.codePage = group.target ? entries[*group.target].codePage : 0;
    leaf.bytes = pe::groupDirectory(rows);
    return leaf;
}

// The leaves of the new tree, in its order.
struct NewLeaves {
    std::vector<BuildLeaf> leaves;
    std::size_t keptInOtherSections = 0;
};

// The original's leaves that stay, each kept at its address or copied; the replaced group's new
// directory in its old leaf's place, so named groups stay in the order the loader's binary search
// and the shell's first-group rule read them in; the new images and a new group where they sort.
Staged<NewLeaves> gatherLeaves(const storage::InputFile& original, const pe::PeHeaders& headers,
                               const Placing& placing,
                               const std::vector<pe::ResourceEntry>& entries,
                               const GroupChoice& group, const std::vector<NewImage>& images) {
    NewLeaves out;
    std::uint64_t copied = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const pe::ResourceEntry& entry = entries[i];
        if (group.target && i == *group.target)
            out.leaves.push_back(groupLeaf(group, entries, images));
        if (group.dropped[i])
            continue;
        BuildLeaf leaf{entry.type, entry.name, entry.language, entry.codePage, {}, 0, {}};
        switch (dataPlace(headers, placing, entry)) {
        case DataPlace::InOtherSection:
            ++out.keptInOtherSections;
            [[fallthrough]];
        case DataPlace::InHome:
            leaf.keptRva = entry.dataRva;
            leaf.keptSize = entry.size;
            break;
        case DataPlace::AcrossSections:
            return Refused{Refusal::ResourceAcrossSections, resourceText(entry)};
        case DataPlace::Copied: {
            // Leaves of a crafted tree may all name one large blob; the copies are held to
            // what a resource section can hold.
            if (entry.size > mostCopied - copied)
                return Refused{Refusal::TooLarge};
            copied += entry.size;
            auto bytes = bytesOf(original, entry);
            if (!bytes)
                return Refused{Refusal::ResourceNotInFile, resourceText(entry)};
            leaf.bytes = std::move(*bytes);
            break;
        }
        }
        out.leaves.push_back(std::move(leaf));
    }
    const auto insert = [&](BuildLeaf leaf) {
        const auto at = insertionPoint(out.leaves, leaf);
        out.leaves.insert(out.leaves.begin() + static_cast<std::ptrdiff_t>(at), std::move(leaf));
    };
    for (std::size_t i = 0; i < images.size(); ++i)
        insert({pe::ResourceName{true, pe::rtIcon, {}},
                pe::ResourceName{true, group.newImageIds[i], {}}, group.language, 0, std::nullopt,
                0, images[i].bytes});
    if (!group.target)
        insert(groupLeaf(group, entries, images));
    return out;
}

// The new tree at its place, its root saying when it was made as the original's did.
Staged<BuiltTree> buildNewTree(const storage::InputFile& original, const pe::PeHeaders& headers,
                               const Placing& placing, const std::vector<BuildLeaf>& leaves) {
    ByteString rootHeader(rootHeaderBytes, 0);
    if (headers.resources)
        if (const auto at = pe::rvaToFileOffset(headers, headers.resources->rva, rootHeaderBytes))
            rootHeader = original.read(*at, rootHeaderBytes);
    if (placing.treeRva > 0x7fffffffu)
        return Refused{Refusal::TooLarge};
    try {
        return buildTree(leaves, static_cast<std::uint32_t>(placing.treeRva), rootHeader);
    } catch (const std::length_error&) {
        return Refused{Refusal::TooLarge};
    }
}

// The file offset of the first debug directory entry's data that lies at or after eos.
std::optional<std::uint64_t> debugDataAfter(const storage::InputFile& original,
                                            const pe::PeHeaders& headers,
                                            const Directories& directories, std::uint64_t eos) {
    const auto field = original.read(directories.entry(debugDirectory), 8);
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

// What lies after the sections, and the steps it may move by.
struct Tail {
    AppendedData appended;
    std::uint64_t quantum = 0;
};

// The debug directory names its data by file offset too, from inside a section whose bytes
// stay as they are: data of its after the sections would be lost when it moves. Data of a kind
// this tool does not know moves only when asked.
Staged<Tail> checkTail(const storage::InputFile& original, const pe::PeHeaders& headers,
                       const Directories& directories, const Request& request) {
    const std::uint64_t eos = headers.endOfSections;
    if (const auto debug = directories.count > debugDirectory
                               ? debugDataAfter(original, headers, directories, eos)
                               : std::nullopt)
        return Refused{Refusal::DebugDataAppended, std::to_string(*debug)};
    Tail tail;
    tail.appended = classifyAppended(original, headers, eos);
    if (const auto* unknown = tail.appended.firstUnknown(); unknown && !request.moveAppendedData)
        return Refused{Refusal::UnknownAppendedData, unknown->what};
    tail.quantum = std::max<std::uint64_t>(headers.fileAlignment, certificateAlignment);
    if (tail.appended.installer && tail.appended.installer->headerOffset >= eos)
        tail.quantum = std::max(tail.quantum, installerStep);
    return tail;
}

// The grown section's bytes from the tree's start: the tree, then zeros to its stored end.
ByteString sectionContent(const BuiltTree& tree, const Placing& placing, const Sizes& sizes) {
    ByteString content(
        static_cast<std::size_t>(sizes.newRaw - (placing.contentOffset - placing.sectionOffset)),
        0);
    std::copy(tree.bytes.begin(), tree.bytes.end(), content.begin());
    return content;
}

// The checks write() computes anew over the grown file: the installer's CRC, at its moved
// place, and the CheckSum when the original had one set.
void planReseal(const pe::PeHeaders& headers, const AppendedData& appended, const Sizes& sizes,
                Plan& out) {
    const auto& installer = appended.installer;
    out.layout.installerStubGrows = installer && installer->headerOffset >= sizes.tailOffset;
    if (installer && installer->valid && installer->enabled) {
        out.installerCrcFrom = installer->coveredFrom;
        out.installerCrcOffset = sizes.moved(installer->crcOffset);
        out.layout.installerResealed = true;
    }
    if (headers.checkSum != 0) {
        out.checksumOffset = headers.checkSumOffset;
        out.layout.checksumRecomputed = true;
    }
}

Layout layoutOf(const pe::PeHeaders& headers, const GroupChoice& group, const NewLeaves& leaves,
                const Placing& placing, const BuiltTree& tree, const Tail& tail, const Sizes& sizes,
                const HeaderPatches& patched) {
    Layout layout;
    layout.placement = patched.placement;
    layout.section = patched.section;
    layout.renamedFrom = patched.renamedFrom;
    layout.renamedTo = patched.renamedTo;
    layout.hadResources = headers.resources.has_value();
    layout.keptInOtherSections = leaves.keptInOtherSections;
    layout.oldRawSize = placing.oldRaw;
    layout.newRawSize = static_cast<std::uint32_t>(sizes.newRaw);
    layout.treeRva = static_cast<std::uint32_t>(placing.treeRva);
    layout.treeSize = static_cast<std::uint32_t>(tree.bytes.size());
    layout.oldLength = sizes.oldLength;
    layout.newLength = sizes.newLength;
    layout.tailOffset = sizes.tailOffset;
    layout.tailShift = sizes.tailOffset < sizes.oldLength ? sizes.shift : 0;
    layout.appended = tail.appended.parts;
    layout.group = group.name;
    layout.language = group.language;
    layout.groupCreated = !group.target;
    layout.newImageIds = group.newImageIds;
    layout.droppedImageIds = group.droppedImageIds;
    layout.symbolTableMoves = patched.symbolTableMoves;
    layout.certificateMoves = patched.certificateMoves;
    return layout;
}

// From the end of the sections on, the new file is written whole: the gap and the new section's
// bytes, then the appended data at its new place.
storage::Patch movedTail(const storage::InputFile& original, const Plan& plan) {
    const Layout& layout = plan.layout;
    const std::uint64_t shift = layout.newLength - layout.oldLength;
    const std::uint64_t from = std::min(layout.tailOffset, plan.sectionBytesOffset);
    ByteString rest(static_cast<std::size_t>(layout.newLength - from), 0);
    std::copy(plan.sectionBytes.begin(), plan.sectionBytes.end(),
              rest.begin() + static_cast<std::ptrdiff_t>(plan.sectionBytesOffset - from));
    if (layout.tailOffset < layout.oldLength)
        original.readInto(layout.tailOffset,
                          std::span(rest).subspan(
                              static_cast<std::size_t>(layout.tailOffset + shift - from),
                              static_cast<std::size_t>(layout.oldLength - layout.tailOffset)));
    return {from, std::move(rest)};
}

// The installer's CRC, then the CheckSum over everything, the CRC included, each computed over
// the result that the patches make.
void reseal(const storage::InputFile& original, const Plan& plan,
            std::vector<storage::Patch>& patches) {
    if (plan.installerCrcFrom) {
        integrity::NsisCheck moved;
        moved.coveredFrom = *plan.installerCrcFrom;
        moved.crcOffset = plan.installerCrcOffset;
        const std::uint32_t crc = integrity::nsisCrcAfter(original, moved, patches);
        patches.push_back(field32(plan.installerCrcOffset, crc));
    }
    if (plan.layout.checksumRecomputed) {
        const std::uint32_t sum = integrity::peChecksumAfter(original, plan.checksumOffset,
                                                             plan.layout.newLength, patches);
        patches.push_back(field32(plan.checksumOffset, sum));
    }
}

} // namespace

// Each stage takes what the ones before it decided; the first that refuses ends the plan with
// its reason.
Plan plan(const storage::InputFile& original, const Request& request) {
    pe::InputFileSource source(original);
    const auto headersRead = pe::readPeHeaders(source);
    if (!headersRead)
        return refused({Refusal::NotAProgram, pe::describe(headersRead.error())});
    const pe::PeHeaders& headers = *headersRead;
    if (auto stop = checkImages(request.images))
        return refused(std::move(*stop));
    const auto directories = checkHeaders(original, headers);
    if (!directories)
        return refused(directories.refused());

    const auto entries = readTree(source, headers);
    if (!entries)
        return refused(entries.refused());
    const auto group = chooseGroup(original, *entries, request);
    if (!group)
        return refused(group.refused());

    const Placing placing = placeTree(headers);
    const auto leaves = gatherLeaves(original, headers, placing, *entries, *group, request.images);
    if (!leaves)
        return refused(leaves.refused());
    const auto tree = buildNewTree(original, headers, placing, leaves->leaves);
    if (!tree)
        return refused(tree.refused());

    const auto tail = checkTail(original, headers, *directories, request);
    if (!tail)
        return refused(tail.refused());
    const auto sizes =
        sizeGrowth(headers, placing, tree->bytes.size(), tail->quantum, original.size());
    if (!sizes)
        return refused(sizes.refused());
    auto patched =
        patchHeaders(original, headers, *directories, placing, *sizes, tree->bytes.size());
    if (!patched)
        return refused(patched.refused());

    Plan out;
    out.layout = layoutOf(headers, *group, *leaves, placing, *tree, *tail, *sizes, *patched);
    out.headerPatches = std::move(patched->patches);
    out.sectionBytes = sectionContent(*tree, placing, *sizes);
    out.sectionBytesOffset = placing.contentOffset;
    planReseal(headers, tail->appended, *sizes, out);
    return out;
}

std::vector<storage::Patch> patchesFor(const storage::InputFile& original, const Plan& plan) {
    std::vector<storage::Patch> patches;
    patches.push_back(movedTail(original, plan));
    patches.insert(patches.end(), plan.headerPatches.begin(), plan.headerPatches.end());
    reseal(original, plan, patches);
    return patches;
}

storage::ReplaceOutcome write(const storage::InputFile& original, const Plan& plan,
                              const std::filesystem::path& target) {
    return storage::replaceFile(
        {&original, target, plan.layout.newLength, patchesFor(original, plan)});
}

} // namespace orvistan::grow
