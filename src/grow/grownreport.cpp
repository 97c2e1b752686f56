#include "grow/grownreport.h"

#include "grow/appended.h"
#include "integrity/integrity.h"
#include "pe/bytereader.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

namespace orvistan::grow {
namespace {

constexpr std::size_t sliceSize = std::size_t{1} << 20;
constexpr std::uint64_t sectionRowSize = 40;
constexpr std::uint64_t optionalHeaderStart = 24;
constexpr std::size_t groupHeaderSize = 6;
constexpr std::size_t groupEntrySize = 14;

std::string hex(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return "0x" + out;
}

// The first offset (counted in a) where a's bytes from aAt and b's from bAt differ over length
// bytes; a file that ends early differs there.
std::optional<std::uint64_t> firstDifference(const storage::InputFile& a, std::uint64_t aAt,
                                             const storage::InputFile& b, std::uint64_t bAt,
                                             std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, length - done));
        const auto x = a.read(aAt + done, n), y = b.read(bAt + done, n);
        const auto limit = std::min(x.size(), y.size());
        for (std::size_t i = 0; i < limit; ++i)
            if (x[i] != y[i])
                return aAt + done + i;
        if (x.size() != n || y.size() != n)
            return aAt + done + limit;
        done += n;
    }
    return std::nullopt;
}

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

LeafKey keyOf(const pe::ResourceEntry& entry) {
    return {entry.type.isNumber, entry.type.number, entry.type.name, entry.name.isNumber,
            entry.name.number,   entry.name.name,   entry.language};
}

std::string leafText(const pe::ResourceEntry& entry) {
    return "resource " + entry.type.text() + "/" + entry.name.text() + " (language " +
           std::to_string(entry.language) + ")";
}

bool isType(const pe::ResourceEntry& entry, std::uint32_t type) {
    return entry.type.isNumber && entry.type.number == type;
}

std::vector<std::uint32_t> groupIds(std::span<const std::uint8_t> bytes) {
    const pe::ByteReader reader(bytes);
    std::vector<std::uint32_t> ids;
    const auto count = reader.u16le(4);
    for (std::size_t i = 0; count && i < *count; ++i)
        if (const auto id = reader.u16le(groupHeaderSize + i * groupEntrySize + 12))
            ids.push_back(*id);
    return ids;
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
        if (found == is.end())
            continue;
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

bool sameRowBut(const pe::Section& a, const pe::Section& b) {
    return a.virtualAddress == b.virtualAddress && a.rawOffset == b.rawOffset &&
           a.characteristics == b.characteristics;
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
    const auto& os = oh->sections;
    const auto& rs = rh->sections;

    GrownReport report;
    std::optional<std::size_t> grown; // the section holding the new tree, in the result
    if (rs.size() == os.size() + 1) {
        for (std::size_t i = 0; i < os.size(); ++i)
            if (!sameRowBut(os[i], rs[i]) || os[i].rawSize != rs[i].rawSize ||
                os[i].virtualSize != rs[i].virtualSize)
                return std::nullopt;
        report.placement = Placement::NewSection;
        grown = os.size();
    } else if (rs.size() == os.size()) {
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
        report.placement = Placement::InPlace;
        report.oldRawSize = os[*grown].rawSize;
    } else {
        return std::nullopt;
    }
    const pe::Section& home = rs[*grown];
    report.section = home.name;
    report.newRawSize = home.rawSize;
    report.originalLength = original.size();
    report.resultLength = result.size();
    const std::uint64_t eos = oh->endOfSections;
    const std::uint64_t shift = result.size() - original.size();
    report.tailShift = eos < original.size() ? shift : 0;
    auto& faults = report.faults;

    // The headers: only the fields a growth changes may differ.
    const std::uint64_t optional = oh->peOffset + optionalHeaderStart;
    const std::uint64_t directories = optional + (oh->pe32Plus ? 112 : 96);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> allowed = {
        {oh->peOffset + 6, 2}, {oh->peOffset + 12, 4}, {optional + 8, 4},    {optional + 56, 4},
        {optional + 64, 4},    {directories + 16, 8},  {directories + 32, 8}};
    if (report.placement == Placement::InPlace) {
        allowed.push_back({oh->sectionTableOffset + *grown * sectionRowSize + 8, 4});
        allowed.push_back({oh->sectionTableOffset + *grown * sectionRowSize + 16, 4});
    } else {
        allowed.push_back({oh->sectionTableOffset + *grown * sectionRowSize, sectionRowSize});
        for (std::size_t i = 0; i < os.size(); ++i)
            if (os[i].name != rs[i].name)
                allowed.push_back({oh->sectionTableOffset + i * sectionRowSize, 8});
    }
    {
        const auto length = std::min<std::uint64_t>(oh->sizeOfHeaders, sliceSize);
        const auto a = original.read(0, static_cast<std::size_t>(length));
        const auto b = result.read(0, static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i] == b[i])
                continue;
            const bool inField = std::any_of(allowed.begin(), allowed.end(), [&](const auto& f) {
                return i >= f.first && i - f.first < f.second;
            });
            if (!inField) {
                faults.push_back("the headers differ at " + hex(i) +
                                 ", outside the fields a growth changes");
                break;
            }
        }
    }

    // Every section keeps its bytes at its place; the grown one keeps its old bytes too.
    for (std::size_t i = 0; i < os.size(); ++i) {
        if (os[i].rawSize == 0)
            continue;
        const std::uint64_t length = std::min<std::uint64_t>(
            os[i].rawSize,
            original.size() - std::min<std::uint64_t>(os[i].rawOffset, original.size()));
        if (const auto at =
                firstDifference(original, os[i].rawOffset, result, rs[i].rawOffset, length))
            faults.push_back("section " + os[i].name + " differs at " + hex(*at));
        ++report.sectionsCompared;
    }

    // The data after the sections: the same bytes, moved by the growth (an installer's CRC
    // aside, which the installer's own check judges below); zeros between.
    const auto appended = classifyAppended(original, *oh, eos);
    report.appended = appended.parts;
    if (eos < original.size()) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces{{eos, original.size()}};
        if (appended.installer && appended.installer->enabled && appended.installer->valid &&
            appended.installer->crcOffset >= eos)
            pieces = {{eos, appended.installer->crcOffset},
                      {appended.installer->crcOffset + 4, original.size()}};
        for (const auto& [from, to] : pieces)
            if (from < to)
                if (const auto at =
                        firstDifference(original, from, result, from + shift, to - from))
                    faults.push_back("the data after the sections differs at " + hex(*at) +
                                     " of the original, once moved by " + std::to_string(shift) +
                                     " bytes");
    }
    {
        const std::uint64_t homeFrom = home.rawOffset, homeTo = homeFrom + home.rawSize;
        const std::uint64_t gapTo = eos + shift;
        const std::uint64_t firstTo = std::min(std::max(homeFrom, eos), gapTo);
        const auto stray = [&](std::uint64_t from, std::uint64_t to) {
            if (from < to)
                if (const auto at = firstNonZero(result, from, to))
                    faults.push_back("the result holds bytes at " + hex(*at) +
                                     " that belong to nothing");
        };
        stray(eos, firstTo);
        stray(std::max(eos, homeTo), gapTo);
    }

    // The symbol table at its pointer. One after the sections moves with them; one anywhere else
    // (only a made-up file keeps it in its headers) is judged with the bytes it lies in.
    if (const auto symbols = readSymbolTable(original, *oh)) {
        report.symbolTable = true;
        const auto after = readSymbolTable(result, *rh);
        const bool moves = symbols->pointer >= eos && symbols->pointer < original.size();
        const std::uint64_t expected = moves ? symbols->pointer + shift : symbols->pointer;
        if (!after || after->pointer != expected || after->count != symbols->count)
            faults.push_back("the symbol table pointer does not follow the symbol table");
        else if (const auto at = moves ? firstDifference(original, symbols->pointer, result,
                                                         after->pointer, symbols->length)
                                       : std::nullopt)
            faults.push_back("the symbol table differs at " + hex(*at));
    } else if (const auto after = readSymbolTable(result, *rh)) {
        faults.push_back("the result has a symbol table pointer the original has not");
    }

    // The certificate table moved with the data after the sections.
    if (oh->certificates && oh->certificates->size != 0) {
        const std::uint64_t expected =
            oh->certificates->rva >= eos && oh->certificates->rva < original.size()
                ? oh->certificates->rva + shift
                : oh->certificates->rva;
        if (!rh->certificates || rh->certificates->rva != expected ||
            rh->certificates->size != oh->certificates->size)
            faults.push_back("the security directory does not follow the certificate");
        report.signatureMoved = true;
    }

    // What makes the program start as before.
    if (appended.installer && appended.installer->enabled && appended.installer->valid) {
        const auto after = integrity::findNsisCheck(result);
        const std::uint64_t expected = appended.installer->headerOffset +
                                       (appended.installer->headerOffset >= eos ? shift : 0);
        report.installerPasses = after && after->valid && after->headerOffset == expected;
        if (!*report.installerPasses)
            faults.push_back("the NSIS installer's own check fails");
    }
    if (oh->checkSum != 0) {
        report.checksumSet = true;
        report.checksumValid = integrity::peChecksumAfter(result, rh->checkSumOffset, result.size(),
                                                          {}) == rh->checkSum;
        if (!report.checksumValid)
            faults.push_back("the CheckSum is not the result's");
    }

    // Resources: every one kept, byte for byte, except the repainted group and its images.
    const auto before = pe::readResources(originalSource, *oh);
    const auto now = pe::readResources(resultSource, *rh);
    if (!before || !now) {
        faults.push_back(std::string("the resources cannot be read: ") +
                         pe::describe(!before ? before.error() : now.error()));
        return report;
    }
    if (!rh->resources || rh->resources->rva < home.virtualAddress ||
        rh->resources->rva - home.virtualAddress >= home.virtualSize)
        faults.push_back("the resource directory is not in section " + home.name);
    for (const auto& level : reorderedLevels(*before, *now))
        faults.push_back("the result lists the names of " + level +
                         " in another order than the original");
    std::map<LeafKey, const pe::ResourceEntry*> resultLeaves, originalLeaves;
    std::uint32_t highestIcon = 0;
    for (const auto& entry : *before) {
        originalLeaves.emplace(keyOf(entry), &entry);
        if (isType(entry, pe::rtIcon) && entry.name.isNumber && entry.name.number <= 0xffff)
            highestIcon = std::max(highestIcon, entry.name.number);
    }
    // Data the original keeps in another section than its directory's (a packer's) is right
    // only at its address, where the program's own code may unpack it: it must stay there.
    const auto otherSection = [&](const pe::ResourceEntry& entry) -> const pe::Section* {
        const auto holds = [&](const pe::Section& s, std::uint32_t rva) {
            const std::uint32_t size = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
            return rva >= s.virtualAddress && rva - s.virtualAddress < size;
        };
        if (!oh->resources)
            return nullptr;
        for (const auto& s : os)
            if (holds(s, entry.dataRva))
                return holds(s, oh->resources->rva) ? nullptr : &s;
        return nullptr;
    };
    for (const auto& entry : *now) {
        resultLeaves.emplace(keyOf(entry), &entry);
        const auto was = originalLeaves.find(keyOf(entry));
        const bool keptInPlace = was != originalLeaves.end() && otherSection(*was->second) &&
                                 was->second->dataRva == entry.dataRva &&
                                 was->second->size == entry.size;
        if (!keptInPlace && (entry.dataRva < home.virtualAddress ||
                             entry.dataRva - home.virtualAddress > home.virtualSize ||
                             entry.size > home.virtualSize - (entry.dataRva - home.virtualAddress)))
            faults.push_back(leafText(entry) + " lies outside section " + home.name);
    }
    for (const auto& entry : *before) {
        const pe::Section* section = otherSection(entry);
        const auto it = resultLeaves.find(keyOf(entry));
        if (section && it != resultLeaves.end() &&
            (it->second->dataRva != entry.dataRva || it->second->size != entry.size))
            faults.push_back(leafText(entry) + " lay at " + hex(entry.dataRva) + " in section " +
                             section->name + " and is now at " + hex(it->second->dataRva));
    }
    // Only group directories are read whole; one lists at most 65,535 images.
    const auto bytesOf = [](const storage::InputFile& file, const pe::ResourceEntry& entry) {
        constexpr std::size_t largestGroup = groupHeaderSize + groupEntrySize * 0xffff;
        return entry.fileOffset
                   ? file.read(*entry.fileOffset, std::min<std::size_t>(entry.size, largestGroup))
                   : ByteString{};
    };
    std::vector<const pe::ResourceEntry*> changedGroups, missing;
    for (const auto& entry : *before) {
        const auto it = resultLeaves.find(keyOf(entry));
        if (it == resultLeaves.end()) {
            missing.push_back(&entry);
            continue;
        }
        const pe::ResourceEntry& kept = *it->second;
        // Data the file does not store (a section's memory past its stored bytes) is the same
        // when it is at the same address.
        const bool unstored = !entry.fileOffset && !kept.fileOffset &&
                              kept.dataRva == entry.dataRva && otherSection(entry);
        const bool same = kept.size == entry.size && kept.codePage == entry.codePage &&
                          (unstored || (entry.fileOffset && kept.fileOffset &&
                                        !firstDifference(original, *entry.fileOffset, result,
                                                         *kept.fileOffset, entry.size)));
        if (same) {
            ++report.resourcesCompared;
        } else if (isType(entry, pe::rtGroupIcon)) {
            changedGroups.push_back(&kept);
        } else {
            faults.push_back(leafText(entry) + " changed");
        }
    }
    std::vector<const pe::ResourceEntry*> newIcons;
    for (const auto& entry : *now) {
        if (originalLeaves.contains(keyOf(entry)))
            continue;
        if (isType(entry, pe::rtGroupIcon)) {
            changedGroups.push_back(&entry);
            report.groupCreated = true;
        } else if (isType(entry, pe::rtIcon) && entry.name.isNumber &&
                   entry.name.number > highestIcon) {
            newIcons.push_back(&entry);
        } else {
            faults.push_back(leafText(entry) + " is new");
        }
    }
    if (changedGroups.size() != 1) {
        faults.push_back(changedGroups.empty() ? "no icon group was repainted"
                                               : "more than one icon group changed");
        return report;
    }
    const pe::ResourceEntry& group = *changedGroups.front();
    report.group = group.name.text();
    std::set<std::uint32_t> othersUse, groupUsed;
    for (const auto& entry : *before) {
        if (!isType(entry, pe::rtGroupIcon))
            continue;
        const bool repainted = keyOf(entry) == keyOf(group);
        for (const auto id : groupIds(bytesOf(original, entry)))
            (repainted ? groupUsed : othersUse).insert(id);
    }
    for (const auto* entry : missing) {
        const bool droppedImage = isType(*entry, pe::rtIcon) && entry->name.isNumber &&
                                  groupUsed.contains(entry->name.number) &&
                                  !othersUse.contains(entry->name.number);
        if (droppedImage)
            ++report.droppedImages;
        else
            faults.push_back(leafText(*entry) + " is missing");
    }
    // The repainted group names only new images, each the size its entry gives.
    const auto directory = bytesOf(result, group);
    const pe::ByteReader reader(directory);
    const auto count = reader.u16le(4);
    std::set<std::uint32_t> named;
    if (reader.u16le(2) != 1 || !count || *count == 0 ||
        !reader.has(groupHeaderSize, groupEntrySize * std::size_t{*count}))
        faults.push_back("the repainted group's directory is damaged");
    for (std::size_t i = 0;
         count && reader.has(groupHeaderSize, groupEntrySize * std::size_t{*count}) && i < *count;
         ++i) {
        const std::size_t at = groupHeaderSize + i * groupEntrySize;
        const std::uint32_t width = reader.u8(at).value_or(0) == 0 ? 256 : *reader.u8(at);
        const std::uint32_t height = reader.u8(at + 1).value_or(0) == 0 ? 256 : *reader.u8(at + 1);
        const std::uint32_t bytes = *reader.u32le(at + 8);
        const std::uint32_t id = *reader.u16le(at + 12);
        named.insert(id);
        const auto image = std::find_if(newIcons.begin(), newIcons.end(), [&](const auto* entry) {
            return entry->name.number == id;
        });
        const std::string which = "image " + std::to_string(i + 1) + " of the repainted group";
        if (image == newIcons.end()) {
            faults.push_back(which + " is not a new image");
            continue;
        }
        const auto data =
            (*image)->fileOffset
                ? result.read(*(*image)->fileOffset,
                              std::min<std::size_t>((*image)->size, pe::maxImageBytes))
                : ByteString{};
        const auto format = data.size() <= pe::maxImageBytes
                                ? pe::probeImage(data, static_cast<std::uint32_t>(data.size()))
                                : std::nullopt;
        if ((*image)->size != bytes || data.size() != bytes)
            faults.push_back(which + " does not have the length its entry gives");
        else if (!format || format->width != width || format->height != height)
            faults.push_back(which + " is not a " + std::to_string(width) + "x" +
                             std::to_string(height) + " icon image");
    }
    for (const auto* entry : newIcons)
        if (!named.contains(entry->name.number))
            faults.push_back(leafText(*entry) + " is new and in no group");
    report.newImages = newIcons.size();

    return report;
}

} // namespace orvistan::grow
