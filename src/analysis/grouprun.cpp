#include "analysis/grouprun.h"

#include "pe/bytesource.h"
#include "pe/iconchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <tuple>

namespace orvistan::analysis {
namespace {

// The bytes of a data entry a divided run rewrites: OffsetToData and Size.
constexpr std::size_t dataEntryFields = 8;
// GRPICONDIR, then 14 bytes per GRPICONDIRENTRY.
constexpr std::size_t groupHeader = 6;
constexpr std::size_t groupEntry = 14;

struct Program {
    std::vector<pe::IconGroup> groups;
    std::vector<pe::ResourceEntry> leaves;
};

std::optional<Program> read(const storage::InputFile& file) {
    pe::InputFileSource source(file);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return std::nullopt;
    auto groups = pe::readIconGroups(source, *headers);
    auto leaves = pe::readResources(source, *headers);
    if (!groups || !leaves)
        return std::nullopt;
    return Program{std::move(*groups), std::move(*leaves)};
}

bool sameTree(const Program& a, const Program& b) {
    if (a.leaves.size() != b.leaves.size() || a.groups.size() != b.groups.size())
        return false;
    for (std::size_t i = 0; i < a.leaves.size(); ++i) {
        const auto &x = a.leaves[i], &y = b.leaves[i];
        if (x.type != y.type || x.name != y.name || x.language != y.language ||
            x.entryOffset != y.entryOffset)
            return false;
    }
    for (std::size_t i = 0; i < a.groups.size(); ++i)
        if (a.groups[i].name != b.groups[i].name ||
            a.groups[i].fileOffset != b.groups[i].fileOffset ||
            a.groups[i].entries.size() != b.groups[i].entries.size())
            return false;
    return true;
}

// Whether the files differ in [at, at + length), compared a slice at a time (a group's run may be
// megabytes long); a range either file does not wholly hold differs.
bool differs(const storage::InputFile& a, const storage::InputFile& b, std::size_t at,
             std::size_t length) {
    if (at > a.size() || length > a.size() - at || at > b.size() || length > b.size() - at)
        return true;
    constexpr std::size_t slice = std::size_t{64} << 10;
    std::vector<std::uint8_t> x(std::min(slice, length)), y(x.size());
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = std::min(slice, length - done);
        a.readInto(at + done, std::span(x).first(n));
        b.readInto(at + done, std::span(y).first(n));
        if (!std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin()))
            return true;
        done += n;
    }
    return false;
}

std::string label(const pe::IconGroup& group) {
    return "group \"" + group.name.text() + "\"";
}

} // namespace

bool GroupRuns::allows(std::size_t offset, std::size_t length) const {
    auto it = std::upper_bound(allowed.begin(), allowed.end(),
                               std::pair{offset, std::numeric_limits<std::size_t>::max()});
    if (it == allowed.begin())
        return false;
    --it;
    return offset >= it->first && length <= it->second && offset - it->first <= it->second - length;
}

std::string GroupRuns::partAt(std::size_t offset) const {
    // Parts do not overlap: only the last to start at or before offset can hold it.
    auto it =
        std::upper_bound(parts.begin(), parts.end(), offset,
                         [](std::size_t at, const auto& part) { return at < part.first.first; });
    if (it == parts.begin())
        return {};
    --it;
    return offset - it->first.first < it->first.second ? it->second : std::string();
}

GroupRuns checkGroupRuns(const storage::InputFile& original, const storage::InputFile& result) {
    GroupRuns out;
    if (original.size() != result.size())
        return out;
    const auto before = read(original), after = read(result);
    if (!before || !after || !sameTree(*before, *after))
        return out;

    std::map<std::uint64_t, std::size_t> references; // image offset -> groups naming it
    for (const auto& group : before->groups)
        for (const auto& entry : group.entries)
            if (entry.imageOffset)
                ++references[*entry.imageOffset];

    std::vector<std::pair<std::size_t, std::size_t>> allowed;
    for (std::size_t g = 0; g < before->groups.size(); ++g) {
        const auto &old = before->groups[g], &now = after->groups[g];
        std::uint64_t first = UINT64_MAX, last = 0;
        for (const auto& entry : old.entries)
            if (entry.imageOffset) {
                first = std::min(first, *entry.imageOffset);
                last = std::max(last, *entry.imageOffset + entry.imageSize);
            }
        if (first >= last || !old.fileOffset)
            continue;
        const std::size_t directoryLength = groupHeader + groupEntry * old.entries.size();
        bool changed =
            differs(original, result, static_cast<std::size_t>(first),
                    static_cast<std::size_t>(last - first)) ||
            differs(original, result, static_cast<std::size_t>(*old.fileOffset), directoryLength);
        for (const auto& entry : old.entries)
            if (entry.dataEntryOffset)
                changed = changed || differs(original, result,
                                             static_cast<std::size_t>(*entry.dataEntryOffset),
                                             dataEntryFields);
        if (!changed)
            continue;

        std::vector<std::string> faults;
        std::vector<std::size_t> touchedImages;
        // Every image's bytes, and whether the repaint touched it (its bytes, place, data entry
        // or directory entry): what was already odd in the original is no fault of the repaint.
        std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> images;
        for (std::size_t i = 0; i < now.entries.size(); ++i) {
            const auto& entry = now.entries[i];
            const auto& was = old.entries[i];
            const std::string name = "image " + std::to_string(i + 1) + " of " + label(now);
            if (!entry.imageOffset) {
                if (was.imageOffset)
                    faults.push_back(name + " is no longer in the file");
                continue;
            }
            const std::uint64_t at = *entry.imageOffset, end = at + entry.imageSize;
            const bool moved =
                !was.imageOffset || at != *was.imageOffset || entry.imageSize != was.imageSize;
            const bool touched =
                moved ||
                differs(original, result,
                        static_cast<std::size_t>(*old.fileOffset + groupHeader + groupEntry * i),
                        groupEntry) ||
                (was.dataEntryOffset &&
                 differs(original, result, static_cast<std::size_t>(*was.dataEntryOffset),
                         dataEntryFields)) ||
                differs(original, result, static_cast<std::size_t>(at),
                        static_cast<std::size_t>(entry.imageSize));
            if (entry.imageSize > 0)
                images.emplace_back(at, end, touched);
            if (!touched)
                continue;
            touchedImages.push_back(static_cast<std::size_t>(at));
            const bool shared = was.imageOffset && references[*was.imageOffset] > 1;
            if (shared && (at != *was.imageOffset || entry.imageSize != was.imageSize)) {
                faults.push_back(name + " is shared with another group and was moved");
                continue;
            }
            if (at < first || end > last) {
                faults.push_back(name + " lies outside its group's run");
                continue;
            }
            if (entry.bytesInRes != entry.imageSize)
                faults.push_back(name + ": its entry gives " + std::to_string(entry.bytesInRes) +
                                 " bytes, its data " + std::to_string(entry.imageSize));
            const auto start =
                result.read(at, std::min<std::size_t>(entry.imageSize, pe::imageProbeSize));
            const auto format = pe::probeImage(start, entry.imageSize);
            if (!format)
                faults.push_back(name + " cannot be decoded");
            else if (format->width != pe::storedSide(entry.width) ||
                     format->height != pe::storedSide(entry.height))
                faults.push_back(name + " is " + std::to_string(format->width) + "x" +
                                 std::to_string(format->height) + ", its entry says " +
                                 std::to_string(pe::storedSide(entry.width)) + "x" +
                                 std::to_string(pe::storedSide(entry.height)));
            else if (!format->png && entry.bitCount != 0 && format->bitCount != entry.bitCount)
                faults.push_back(name + " has " + std::to_string(format->bitCount) +
                                 " bits a pixel, its entry says " + std::to_string(entry.bitCount));
        }
        std::sort(images.begin(), images.end());
        for (std::size_t i = 1; i < images.size(); ++i) {
            const auto& [at, end, touched] = images[i];
            const auto& [lastAt, lastEnd, lastTouched] = images[i - 1];
            // One image listed twice is no overlap.
            if (at < lastEnd && (at != lastAt || end != lastEnd) && (touched || lastTouched))
                faults.push_back("two images of " + label(now) + " overlap");
        }
        if (!faults.empty()) {
            out.faults.insert(out.faults.end(), faults.begin(), faults.end());
            continue;
        }
        out.touchedImages.insert(out.touchedImages.end(), touchedImages.begin(),
                                 touchedImages.end());
        // The run, less every other resource's bytes in it.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> others;
        for (const auto& leaf : before->leaves) {
            if (!leaf.fileOffset || leaf.size == 0)
                continue;
            const std::uint64_t at = *leaf.fileOffset, end = at + leaf.size;
            const bool own =
                std::any_of(old.entries.begin(), old.entries.end(), [&](const auto& e) {
                    return e.imageOffset == at && references[at] == 1;
                });
            if (!own && at < last && end > first)
                others.emplace_back(std::max(at, first), std::min(end, last));
        }
        std::sort(others.begin(), others.end());
        const auto allow = [&](std::uint64_t at, std::uint64_t length, const std::string& part) {
            allowed.emplace_back(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
            out.parts.push_back({allowed.back(), part});
        };
        const std::string runPart = "the images of " + label(old);
        std::uint64_t from = first;
        for (const auto& [at, end] : others) {
            if (at > from)
                allow(from, at - from, runPart);
            from = std::max(from, end);
        }
        if (from < last)
            allow(from, last - from, runPart);
        allow(*old.fileOffset, directoryLength, "the directory of " + label(old));
        for (const auto& entry : old.entries)
            if (entry.dataEntryOffset)
                allow(*entry.dataEntryOffset, dataEntryFields,
                      "the data entries of " + label(old) + "'s images");
    }
    std::sort(out.parts.begin(), out.parts.end());
    // Merged, so that a change across two neighbouring ranges is found in one.
    std::sort(allowed.begin(), allowed.end());
    for (const auto& range : allowed) {
        if (!out.allowed.empty() &&
            range.first <= out.allowed.back().first + out.allowed.back().second) {
            auto& back = out.allowed.back();
            back.second =
                std::max(back.first + back.second, range.first + range.second) - back.first;
        } else {
            out.allowed.push_back(range);
        }
    }
    return out;
}

} // namespace orvistan::analysis
