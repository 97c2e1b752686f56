#include "grow/grownreport.h"

#include "grow/appended.h"
#include "grow/stages.h"
#include "integrity/facts.h"
#include "integrity/integrity.h"
#include "pe/bytereader.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"
#include "text/numbertext.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace orvistan::grow {
namespace {

using text::hexText;

constexpr std::size_t sliceSize = std::size_t{1} << 20;
constexpr std::uint64_t sectionRowSize = 40;
constexpr std::uint64_t optionalHeaderStart = 24;

// The first offset (counted in a) where a's bytes from aAt and b's from bAt differ over length
// bytes; a file that ends early differs there.
std::optional<std::uint64_t> firstDifference(const storage::InputFile& a, std::uint64_t aAt,
                                             const storage::InputFile& b, std::uint64_t bAt,
                                             std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, length - done));
        // The two reads use separate starts but the same progress, so data that moved can be
        // compared with its old place.
        const auto x = a.read(aAt + done, n), y = b.read(bAt + done, n);
        const auto limit = std::min(x.size(), y.size());
        // The part both reads returned is compared first, so a real mismatch is reported ahead of
        // the point where a file ends.
        for (std::size_t i = 0; i < limit; ++i)
            if (x[i] != y[i])
                return aAt + done + i;
        // A short read counts as a difference even when both files end at the same point: the
        // caller asked for length bytes and they are not there.
        if (x.size() != n || y.size() != n)
            return aAt + done + limit;
        done += n;
    }
    return std::nullopt;
}

// Scans the half-open range from..to and returns the file offset of the first byte that is not
// zero. Bytes a short read does not deliver are passed over, unlike in firstDifference, which
// treats a short read as a mismatch.
std::optional<std::uint64_t> firstNonZero(const storage::InputFile& file, std::uint64_t from,
                                          std::uint64_t to) {
    for (std::uint64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, to - at));
        const auto bytes = file.read(at, n);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != 0)
                return at + i;
        at += n;
    }
    return std::nullopt;
}

using LeafKey =
    std::tuple<bool, std::uint32_t, std::string, bool, std::uint32_t, std::string, std::uint32_t>;

// The isNumber flags are part of the key, so the number 1 and the name "1" stay different
// resources. The language is in it too, so two languages of one resource are matched separately.
LeafKey keyOf(const pe::ResourceEntry& entry) {
    return {entry.type.isNumber, entry.type.number, entry.type.name, entry.name.isNumber,
            entry.name.number,   entry.name.name,   entry.language};
}

std::string leafText(const pe::ResourceEntry& entry) {
    return "resource " + entry.type.text() + "/" + entry.name.text() + " (language " +
           std::to_string(entry.language) + ")";
}

using Key = std::tuple<bool, std::uint32_t, std::string>;

// Per level (the root, nullopt, then each type), the named keys in the order the listing gives
// them. The listing walks the tree depth first, so one level's keys come together and a name
// repeats only over its languages, one after the other.
std::map<std::optional<Key>, std::vector<std::string>>
namedOrder(const std::vector<pe::ResourceEntry>& entries) {
    std::map<std::optional<Key>, std::vector<std::string>> levels;
    const auto note = [&](const std::optional<Key>& level, const std::string& name) {
        auto& names = levels[level];
        // Comparing with the last name is enough to drop the repeats a name has over its
        // languages, because they are adjacent in the listing.
        if (names.empty() || names.back() != name)
            names.push_back(name);
    };
    for (const auto& entry : entries) {
        if (!entry.type.isNumber)
            note(std::nullopt, entry.type.name);
        if (!entry.name.isNumber)
            note(Key{entry.type.isNumber, entry.type.number, entry.type.name}, entry.name.name);
    }
    return levels;
}

// The levels whose named keys the result lists in another order than the original: the loader
// finds names by binary search and the shell takes the first group, so an order the original
// had must stay, whatever new names come between.
std::vector<std::string> reorderedLevels(const std::vector<pe::ResourceEntry>& before,
                                         const std::vector<pe::ResourceEntry>& now) {
    const auto was = namedOrder(before), is = namedOrder(now);
    std::vector<std::string> levels;
    for (const auto& [level, names] : was) {
        const auto found = is.find(level);
        // A level that vanished has no order to compare; its lost resources show up later, when
        // the leaves are matched.
        if (found == is.end())
            continue;
        // Both lists are cut down to the names they share before being compared. With A, C before
        // and A, B, C now, both become A, C and the level passes; C, B, A now would give C, A and
        // be reported.
        const std::set<std::string> old(names.begin(), names.end()),
            kept(found->second.begin(), found->second.end());
        std::vector<std::string> a, b;
        std::copy_if(names.begin(), names.end(), std::back_inserter(a),
                     [&](const std::string& name) { return kept.contains(name); });
        std::copy_if(found->second.begin(), found->second.end(), std::back_inserter(b),
                     [&](const std::string& name) { return old.contains(name); });
        if (a != b)
            levels.push_back(!level ? std::string("the resource types")
                                    : "the resources of type " +
                                          pe::ResourceName{std::get<0>(*level), std::get<1>(*level),
                                                           std::get<2>(*level)}
                                              .text());
    }
    return levels;
}

// Compares the address, file offset and characteristics, which no growth may change. The name and
// the two sizes are left to the caller, because which of them may differ depends on the placement.
bool sameRowBut(const pe::Section& a, const pe::Section& b) {
    return a.virtualAddress == b.virtualAddress && a.rawOffset == b.rawOffset &&
           a.characteristics == b.characteristics;
}

// The two files and their headers, as every check of a grown result reads them.
struct Pair {
    const storage::InputFile& original;
    const storage::InputFile& result;
    const pe::PeHeaders& before;
    const pe::PeHeaders& after;
};

// How the result's section table grew from the original's.
struct Growth {
    Placement placement = Placement::InPlace;
    std::size_t grown = 0;   // the section holding the new tree, in the result
    std::uint64_t eos = 0;   // where the original's sections end
    std::uint64_t shift = 0; // how much longer the result is
};

// nullopt unless the result's table is the original's with one section grown in place (and
// only its sizes changed) or one section added (and others at most renamed).
std::optional<Growth> growthOf(const Pair& files) {
    const auto& os = files.before.sections;
    const auto& rs = files.after.sections;
    Growth growth;
    growth.eos = files.before.endOfSections;
    growth.shift = files.result.size() - files.original.size();
    if (rs.size() == os.size() + 1) {
        for (std::size_t i = 0; i < os.size(); ++i)
            if (!sameRowBut(os[i], rs[i]) || os[i].rawSize != rs[i].rawSize ||
                os[i].virtualSize != rs[i].virtualSize)
                return std::nullopt;
        growth.placement = Placement::NewSection;
        growth.grown = os.size();
        return growth;
    }
    if (rs.size() != os.size())
        return std::nullopt;
    std::optional<std::size_t> grown;
    for (std::size_t i = 0; i < os.size(); ++i) {
        if (!sameRowBut(os[i], rs[i]) || os[i].name != rs[i].name)
            return std::nullopt;
        if (rs[i].rawSize > os[i].rawSize && !grown)
            grown = i;
        else if (rs[i].rawSize != os[i].rawSize || rs[i].virtualSize != os[i].virtualSize)
            return std::nullopt;
    }
    if (!grown)
        return std::nullopt;
    growth.placement = Placement::InPlace;
    growth.grown = *grown;
    return growth;
}

// The headers: only the fields a growth changes may differ.
std::optional<std::string> headersFault(const Pair& files, const Growth& growth) {
    const auto& oh = files.before;
    const std::uint64_t optional = oh.peOffset + optionalHeaderStart;
    const std::uint64_t directories = optional + (oh.pe32Plus ? 112 : 96);
    const std::uint64_t rows = oh.sectionTableOffset;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> allowed = {
        {oh.peOffset + 6, 2}, {oh.peOffset + 12, 4}, {optional + 8, 4},    {optional + 56, 4},
        {optional + 64, 4},   {directories + 16, 8}, {directories + 32, 8}};
    if (growth.placement == Placement::InPlace) {
        allowed.push_back({rows + growth.grown * sectionRowSize + 8, 4});
        allowed.push_back({rows + growth.grown * sectionRowSize + 16, 4});
    } else {
        allowed.push_back({rows + growth.grown * sectionRowSize, sectionRowSize});
        for (std::size_t i = 0; i < oh.sections.size(); ++i)
            if (oh.sections[i].name != files.after.sections[i].name)
                allowed.push_back({rows + i * sectionRowSize, 8});
    }
    const auto length = std::min<std::uint64_t>(oh.sizeOfHeaders, sliceSize);
    const auto a = files.original.read(0, static_cast<std::size_t>(length));
    const auto b = files.result.read(0, static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i])
            continue;
        const bool inField = std::any_of(allowed.begin(), allowed.end(), [&](const auto& f) {
            return i >= f.first && i - f.first < f.second;
        });
        if (!inField)
            return "the headers differ at " + hexText(i) + ", outside the fields a growth changes";
    }
    return std::nullopt;
}

// Every section keeps its bytes at its place; the grown one keeps its old bytes too. Gives the
// number of sections compared.
std::size_t compareSections(const Pair& files, std::vector<std::string>& faults) {
    const auto& os = files.before.sections;
    const auto& rs = files.after.sections;
    const std::uint64_t size = files.original.size();
    std::size_t compared = 0;
    for (std::size_t i = 0; i < os.size(); ++i) {
        if (os[i].rawSize == 0)
            continue;
        const std::uint64_t length = std::min<std::uint64_t>(
            os[i].rawSize, size - std::min<std::uint64_t>(os[i].rawOffset, size));
        if (const auto at = firstDifference(files.original, os[i].rawOffset, files.result,
                                            rs[i].rawOffset, length))
            faults.push_back("section " + os[i].name + " differs at " + hexText(*at));
        ++compared;
    }
    return compared;
}

// The data after the sections: the same bytes, moved by the growth (an installer's CRC aside,
// which the installer's own check judges), and zeros between them and the grown section.
void compareTail(const Pair& files, const Growth& growth, const pe::Section& home,
                 const std::optional<integrity::NsisCheck>& installer,
                 std::vector<std::string>& faults) {
    const std::uint64_t size = files.original.size();
    const std::uint64_t eos = growth.eos, shift = growth.shift;
    if (eos < size) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces{{eos, size}};
        if (installer && installer->enabled && installer->valid && installer->crcOffset >= eos)
            pieces = {{eos, installer->crcOffset}, {installer->crcOffset + 4, size}};
        for (const auto& [from, to] : pieces)
            if (from < to)
                if (const auto at = firstDifference(files.original, from, files.result,
                                                    from + shift, to - from))
                    faults.push_back("the data after the sections differs at " + hexText(*at) +
                                     " of the original, once moved by " + std::to_string(shift) +
                                     " bytes");
    }
    const std::uint64_t homeFrom = home.rawOffset, homeTo = homeFrom + home.rawSize;
    const std::uint64_t gapTo = eos + shift;
    const std::uint64_t firstTo = std::min(std::max(homeFrom, eos), gapTo);
    const auto stray = [&](std::uint64_t from, std::uint64_t to) {
        if (from < to)
            if (const auto at = firstNonZero(files.result, from, to))
                faults.push_back("the result holds bytes at " + hexText(*at) +
                                 " that belong to nothing");
    };
    stray(eos, firstTo);
    stray(std::max(eos, homeTo), gapTo);
}

// The symbol table at its pointer. One after the sections moves with them; one anywhere else
// (only a made-up file keeps it in its headers) is judged with the bytes it lies in. Gives
// whether the original has one.
bool compareSymbolTable(const Pair& files, const Growth& growth, std::vector<std::string>& faults) {
    const auto symbols = readSymbolTable(files.original, files.before);
    const auto after = readSymbolTable(files.result, files.after);
    if (!symbols) {
        if (after)
            faults.push_back("the result has a symbol table pointer the original has not");
        return false;
    }
    const bool moves = symbols->pointer >= growth.eos && symbols->pointer < files.original.size();
    const std::uint64_t expected = moves ? symbols->pointer + growth.shift : symbols->pointer;
    if (!after || after->pointer != expected || after->count != symbols->count)
        faults.push_back("the symbol table pointer does not follow the symbol table");
    else if (const auto at = moves ? firstDifference(files.original, symbols->pointer, files.result,
                                                     after->pointer, symbols->length)
                                   : std::nullopt)
        faults.push_back("the symbol table differs at " + hexText(*at));
    return true;
}

// What makes the program start as before: the certificate table moved with the data after the
// sections (when facts say the original is signed), an installer's own check, and the CheckSum.
void judgeStart(const Pair& files, const Growth& growth,
                const std::optional<integrity::NsisCheck>& installer,
                integrity::IntegrityFacts& facts, std::vector<std::string>& faults) {
    const auto& oh = files.before;
    const auto& rh = files.after;
    if (facts.signature.present) {
        const std::uint64_t rva = oh.certificates->rva;
        const std::uint64_t expected =
            rva >= growth.eos && rva < files.original.size() ? rva + growth.shift : rva;
        if (!rh.certificates || rh.certificates->rva != expected ||
            rh.certificates->size != oh.certificates->size)
            faults.push_back("the security directory does not follow the certificate");
    }
    if (installer && installer->enabled && installer->valid) {
        auto after = integrity::findNsisCheck(files.result);
        const std::uint64_t expected =
            installer->headerOffset + (installer->headerOffset >= growth.eos ? growth.shift : 0);
        if (after && after->headerOffset != expected)
            after.reset();
        facts.installer = integrity::judgeInstaller(*installer, after);
        if (!facts.installer->resultPasses)
            faults.push_back("the NSIS installer's own check fails");
    }
    const bool set = oh.checkSum != 0;
    facts.checksum = integrity::judgeChecksum(
        set, rh.checkSum,
        set ? integrity::peChecksumAfter(files.result, rh.checkSumOffset, files.result.size(), {})
            : 0);
    if (facts.checksum.state == integrity::ChecksumFacts::State::Stale)
        faults.push_back("the CheckSum is not the result's");
}

// Both files' resource leaves, keyed alike, and what the checks of them share.
struct Leaves {
    const std::vector<pe::ResourceEntry>& before;
    const std::vector<pe::ResourceEntry>& now;
    std::map<LeafKey, const pe::ResourceEntry*> original, result;
    std::uint32_t highestIcon = 0; // the original's highest icon image id
    const Pair& files;

    Leaves(const Pair& pair, const std::vector<pe::ResourceEntry>& a,
           const std::vector<pe::ResourceEntry>& b)
        : before(a), now(b), files(pair) {
        for (const auto& entry : before) {
            original.emplace(keyOf(entry), &entry);
            if (isType(entry, pe::rtIcon) && entry.name.isNumber && entry.name.number <= 0xffff)
                highestIcon = std::max(highestIcon, entry.name.number);
        }
        for (const auto& entry : now)
            result.emplace(keyOf(entry), &entry);
    }

    // Data the original keeps in another section than its directory's (a packer's) is right
    // only at its address, where the program's own code may unpack it: it must stay there.
    [[nodiscard]] const pe::Section* otherSection(const pe::ResourceEntry& entry) const {
        const auto holds = [&](const pe::Section& s, std::uint32_t rva) {
            const std::uint32_t size = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
            return rva >= s.virtualAddress && rva - s.virtualAddress < size;
        };
        const auto& oh = files.before;
        if (!oh.resources)
            return nullptr;
        for (const auto& s : oh.sections)
            if (holds(s, entry.dataRva))
                return holds(s, oh.resources->rva) ? nullptr : &s;
        return nullptr;
    }
};

// Only group directories are read whole; one lists at most 65,535 images.
ByteString bytesOf(const storage::InputFile& file, const pe::ResourceEntry& entry) {
    return entry.fileOffset
               ? file.read(*entry.fileOffset, std::min<std::size_t>(entry.size, largestGroup))
               : ByteString{};
}

// The new tree lies in the grown section, in the original's order of names, and what a packer
// kept elsewhere stays at its address.
void checkTreePlace(const Leaves& leaves, const pe::Section& home,
                    std::vector<std::string>& faults) {
    const auto& rh = leaves.files.after;
    if (!rh.resources || rh.resources->rva < home.virtualAddress ||
        rh.resources->rva - home.virtualAddress >= home.virtualSize)
        faults.push_back("the resource directory is not in section " + home.name);
    for (const auto& level : reorderedLevels(leaves.before, leaves.now))
        faults.push_back("the result lists the names of " + level +
                         " in another order than the original");
    for (const auto& entry : leaves.now) {
        const auto was = leaves.original.find(keyOf(entry));
        const bool keptInPlace =
            was != leaves.original.end() && leaves.otherSection(*was->second) &&
            was->second->dataRva == entry.dataRva && was->second->size == entry.size;
        if (!keptInPlace && (entry.dataRva < home.virtualAddress ||
                             entry.dataRva - home.virtualAddress > home.virtualSize ||
                             entry.size > home.virtualSize - (entry.dataRva - home.virtualAddress)))
            faults.push_back(leafText(entry) + " lies outside section " + home.name);
    }
    for (const auto& entry : leaves.before) {
        const pe::Section* section = leaves.otherSection(entry);
        const auto it = leaves.result.find(keyOf(entry));
        if (section && it != leaves.result.end() &&
            (it->second->dataRva != entry.dataRva || it->second->size != entry.size))
            faults.push_back(leafText(entry) + " lay at " + hexText(entry.dataRva) +
                             " in section " + section->name + " and is now at " +
                             hexText(it->second->dataRva));
    }
}

// How the leaves of the two trees pair up.
struct LeafChanges {
    std::size_t kept = 0;                                // compared byte for byte and the same
    std::vector<const pe::ResourceEntry*> changedGroups; // the result's
    std::vector<const pe::ResourceEntry*> missing;       // the original's
    std::vector<const pe::ResourceEntry*> newIcons;      // the result's, above every old id
    bool groupCreated = false;
};

LeafChanges pairLeaves(const Leaves& leaves, std::vector<std::string>& faults) {
    const auto& files = leaves.files;
    LeafChanges changes;
    for (const auto& entry : leaves.before) {
        const auto it = leaves.result.find(keyOf(entry));
        if (it == leaves.result.end()) {
            changes.missing.push_back(&entry);
            continue;
        }
        const pe::ResourceEntry& kept = *it->second;
        // Data the file does not store (a section's memory past its stored bytes) is the same
        // when it is at the same address.
        const bool unstored = !entry.fileOffset && !kept.fileOffset &&
                              kept.dataRva == entry.dataRva && leaves.otherSection(entry);
        const bool same =
            kept.size == entry.size && kept.codePage == entry.codePage &&
            (unstored || (entry.fileOffset && kept.fileOffset &&
                          !firstDifference(files.original, *entry.fileOffset, files.result,
                                           *kept.fileOffset, entry.size)));
        if (same)
            ++changes.kept;
        else if (isType(entry, pe::rtGroupIcon))
            changes.changedGroups.push_back(&kept);
        else
            faults.push_back(leafText(entry) + " changed");
    }
    for (const auto& entry : leaves.now) {
        if (leaves.original.contains(keyOf(entry)))
            continue;
        if (isType(entry, pe::rtGroupIcon)) {
            changes.changedGroups.push_back(&entry);
            changes.groupCreated = true;
        } else if (isType(entry, pe::rtIcon) && entry.name.isNumber &&
                   entry.name.number > leaves.highestIcon) {
            changes.newIcons.push_back(&entry);
        } else {
            faults.push_back(leafText(entry) + " is new");
        }
    }
    return changes;
}

// Of the original's leaves the result lacks, only images that the repainted group alone used
// may go. Gives how many did.
std::size_t countDroppedImages(const Leaves& leaves, const pe::ResourceEntry& group,
                               const std::vector<const pe::ResourceEntry*>& missing,
                               std::vector<std::string>& faults) {
    std::set<std::uint32_t> othersUse, groupUsed;
    for (const auto& entry : leaves.before) {
        if (!isType(entry, pe::rtGroupIcon))
            continue;
        const bool repainted = keyOf(entry) == keyOf(group);
        for (const auto id : groupImageIds(bytesOf(leaves.files.original, entry)))
            (repainted ? groupUsed : othersUse).insert(id);
    }
    std::size_t dropped = 0;
    for (const auto* entry : missing) {
        const bool droppedImage = isType(*entry, pe::rtIcon) && entry->name.isNumber &&
                                  groupUsed.contains(entry->name.number) &&
                                  !othersUse.contains(entry->name.number);
        if (droppedImage)
            ++dropped;
        else
            faults.push_back(leafText(*entry) + " is missing");
    }
    return dropped;
}

// The fault, if any, of the repainted group's image i: its entry (at `at` of reader) must name
// a new image of the length and size it gives. Adds the id it names to `named`.
std::optional<std::string> groupImageFault(const storage::InputFile& result,
                                           const pe::ByteReader& reader, std::size_t i,
                                           const std::vector<const pe::ResourceEntry*>& newIcons,
                                           std::set<std::uint32_t>& named) {
    const std::size_t at = pe::directoryHeaderSize + i * pe::groupEntrySize;
    const std::uint32_t width = reader.u8(at).value_or(0) == 0 ? 256 : *reader.u8(at);
    const std::uint32_t height = reader.u8(at + 1).value_or(0) == 0 ? 256 : *reader.u8(at + 1);
    const std::uint32_t bytes = *reader.u32le(at + 8);
    const std::uint32_t id = *reader.u16le(at + 12);
    named.insert(id);
    const auto image = std::find_if(newIcons.begin(), newIcons.end(),
                                    [&](const auto* entry) { return entry->name.number == id; });
    const std::string which = "image " + std::to_string(i + 1) + " of the repainted group";
    if (image == newIcons.end())
        return which + " is not a new image";
    const auto data = (*image)->fileOffset
                          ? result.read(*(*image)->fileOffset,
                                        std::min<std::size_t>((*image)->size, pe::maxImageBytes))
                          : ByteString{};
    const auto format = data.size() <= pe::maxImageBytes
                            ? pe::probeImage(data, static_cast<std::uint32_t>(data.size()))
                            : std::nullopt;
    if ((*image)->size != bytes || data.size() != bytes)
        return which + " does not have the length its entry gives";
    if (!format || format->width != width || format->height != height)
        return which + " is not a " + std::to_string(width) + "x" + std::to_string(height) +
               " icon image";
    return std::nullopt;
}

// The repainted group names only new images, each the size its entry gives, and every new
// image is in it.
void checkRepaintedGroup(const storage::InputFile& result, const pe::ResourceEntry& group,
                         const std::vector<const pe::ResourceEntry*>& newIcons,
                         std::vector<std::string>& faults) {
    const auto directory = bytesOf(result, group);
    const pe::ByteReader reader(directory);
    const auto count = reader.u16le(4);
    const bool whole =
        count && reader.has(pe::directoryHeaderSize, pe::groupEntrySize * std::size_t{*count});
    if (reader.u16le(2) != 1 || !count || *count == 0 || !whole)
        faults.push_back("the repainted group's directory is damaged");
    std::set<std::uint32_t> named;
    for (std::size_t i = 0; whole && i < *count; ++i)
        if (auto fault = groupImageFault(result, reader, i, newIcons, named))
            faults.push_back(std::move(*fault));
    for (const auto* entry : newIcons)
        if (!named.contains(entry->name.number))
            faults.push_back(leafText(*entry) + " is new and in no group");
}

// Resources: every one kept, byte for byte, except the repainted group and its images.
void compareResources(const Pair& files, const pe::Section& home, GrownReport& report) {
    auto& faults = report.faults;
    pe::InputFileSource originalSource(files.original), resultSource(files.result);
    const auto before = pe::readResources(originalSource, files.before);
    const auto now = pe::readResources(resultSource, files.after);
    if (!before || !now) {
        faults.push_back(std::string("the resources cannot be read: ") +
                         pe::describe(!before ? before.error() : now.error()));
        return;
    }
    const Leaves leaves(files, *before, *now);
    checkTreePlace(leaves, home, faults);
    const LeafChanges changes = pairLeaves(leaves, faults);
    report.resourcesCompared = changes.kept;
    report.groupCreated = changes.groupCreated;
    if (changes.changedGroups.size() != 1) {
        faults.push_back(changes.changedGroups.empty() ? "no icon group was repainted"
                                                       : "more than one icon group changed");
        return;
    }
    const pe::ResourceEntry& group = *changes.changedGroups.front();
    report.group = group.name.text();
    report.droppedImages = countDroppedImages(leaves, group, changes.missing, faults);
    checkRepaintedGroup(files.result, group, changes.newIcons, faults);
    report.newImages = changes.newIcons.size();
}

} // namespace

std::optional<GrownReport> checkGrown(const storage::InputFile& original,
                                      const storage::InputFile& result) {
    if (result.size() <= original.size())
        return std::nullopt;
    pe::InputFileSource originalSource(original), resultSource(result);
    const auto oh = pe::readPeHeaders(originalSource);
    const auto rh = pe::readPeHeaders(resultSource);
    if (!oh || !rh)
        return std::nullopt;
    const Pair files{original, result, *oh, *rh};
    const auto growth = growthOf(files);
    if (!growth)
        return std::nullopt;

    GrownReport report;
    const pe::Section& home = rh->sections[growth->grown];
    report.placement = growth->placement;
    if (growth->placement == Placement::InPlace)
        report.oldRawSize = oh->sections[growth->grown].rawSize;
    report.section = home.name;
    report.newRawSize = home.rawSize;
    report.originalLength = original.size();
    report.resultLength = result.size();

    if (auto fault = headersFault(files, *growth))
        report.faults.push_back(std::move(*fault));
    report.sectionsCompared = compareSections(files, report.faults);
    const auto appended = classifyAppended(original, *oh, growth->eos);
    report.appended = appended.parts;
    compareTail(files, *growth, home, appended.installer, report.faults);
    report.symbolTable = compareSymbolTable(files, *growth, report.faults);
    // A growth always changes signed bytes.
    report.integrity.signature = integrity::judgeSignature(&*oh, true);
    judgeStart(files, *growth, appended.installer, report.integrity, report.faults);
    compareResources(files, home, report);
    return report;
}

} // namespace orvistan::grow
