#include "analysis/grouprun.h"

#include "pe/bytesource.h"
#include "pe/directorywriter.h"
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

struct Program {
    std::vector<pe::IconGroup> groups;
    std::vector<pe::ResourceEntry> leaves;
};

// Gives nothing if the headers, the icon groups or the resources cannot be read; a partly read
// program is not returned.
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

// Compares by position, so both files must list their leaves and groups in the same order. The
// place and size of a leaf's data are left out, since a repaint may rewrite them, but the data
// entry itself must stay where it was. Equal entry counts let checkGroupRuns pair old and new
// entries by index.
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
    // Testing at before subtracting keeps size - at from wrapping. With a file of 100 bytes, at 90
    // and length 20, 20 > 10 counts as a difference.
    if (at > a.size() || length > a.size() - at || at > b.size() || length > b.size() - at)
        return true;
    constexpr std::size_t slice = std::size_t{64} << 10;
    // Small ranges get small buffers. A length of 0 gives empty ones, skips the loop and counts as
    // equal.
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

// How many of the original's groups name the image at each offset.
using References = std::map<std::uint64_t, std::size_t>;

// The bytes a group's images take in the original, from the first to the end of the last;
// empty (first >= last) when it names none in the file.
struct Run {
    std::uint64_t first = UINT64_MAX;
    std::uint64_t last = 0;
};

Run runOf(const pe::IconGroup& group) {
    Run run;
    for (const auto& entry : group.entries)
        if (entry.imageOffset) {
            run.first = std::min(run.first, *entry.imageOffset);
            run.last = std::max(run.last, *entry.imageOffset + entry.imageSize);
        }
    return run;
}

std::size_t directoryLength(const pe::IconGroup& group) {
    return pe::directoryHeaderSize + pe::groupEntrySize * group.entries.size();
}

// Whether the repaint touched the group at all: its run, its directory or a data entry.
bool groupChanged(const storage::InputFile& original, const storage::InputFile& result,
                  const pe::IconGroup& old, const Run& run) {
    if (differs(original, result, static_cast<std::size_t>(run.first),
                static_cast<std::size_t>(run.last - run.first)) ||
        differs(original, result, static_cast<std::size_t>(*old.fileOffset), directoryLength(old)))
        return true;
    return std::any_of(old.entries.begin(), old.entries.end(), [&](const auto& entry) {
        return entry.dataEntryOffset &&
               differs(original, result, static_cast<std::size_t>(*entry.dataEntryOffset),
                       dataEntryFields);
    });
}

std::size_t namings(const References& references, std::uint64_t offset) {
    const auto found = references.find(offset);
    return found == references.end() ? 0 : found->second;
}

// The faults of an image the repaint touched: it stays where it was when another group shares
// it, lies in the run, has its entry's byte count, and its bytes decode to what its entry says.
void checkTouchedImage(const storage::InputFile& result, const pe::IconDirEntry& entry,
                       const pe::IconDirEntry& was, const Run& run, const References& references,
                       const std::string& name, std::vector<std::string>& faults) {
    const std::uint64_t at = *entry.imageOffset, end = at + entry.imageSize;
    const bool shared = was.imageOffset && namings(references, *was.imageOffset) > 1;
    if (shared && (at != *was.imageOffset || entry.imageSize != was.imageSize)) {
        faults.push_back(name + " is shared with another group and was moved");
        return;
    }
    if (at < run.first || end > run.last) {
        faults.push_back(name + " lies outside its group's run");
        return;
    }
    if (entry.bytesInRes != entry.imageSize)
        faults.push_back(name + ": its entry gives " + std::to_string(entry.bytesInRes) +
                         " bytes, its data " + std::to_string(entry.imageSize));
    const auto start = result.read(at, std::min<std::size_t>(entry.imageSize, pe::imageProbeSize));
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

// What the result's entries of one changed group say.
struct GroupCheck {
    std::vector<std::string> faults;
    std::vector<std::size_t> touchedImages; // where the result keeps them
};

// Every image's bytes, and whether the repaint touched it (its bytes, place, data entry or
// directory entry): what was already odd in the original is no fault of the repaint.
GroupCheck checkImages(const storage::InputFile& original, const storage::InputFile& result,
                       const pe::IconGroup& old, const pe::IconGroup& now, const Run& run,
                       const References& references) {
    GroupCheck check;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> images;
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        const auto& entry = now.entries[i];
        const auto& was = old.entries[i];
        const std::string name = "image " + std::to_string(i + 1) + " of " + label(now);
        if (!entry.imageOffset) {
            if (was.imageOffset)
                check.faults.push_back(name + " is no longer in the file");
            continue;
        }
        const std::uint64_t at = *entry.imageOffset, end = at + entry.imageSize;
        const bool moved =
            !was.imageOffset || at != *was.imageOffset || entry.imageSize != was.imageSize;
        const bool touched =
            moved ||
            differs(original, result,
                    static_cast<std::size_t>(*old.fileOffset + pe::directoryHeaderSize +
                                             pe::groupEntrySize * i),
                    pe::groupEntrySize) ||
            (was.dataEntryOffset &&
             differs(original, result, static_cast<std::size_t>(*was.dataEntryOffset),
                     dataEntryFields)) ||
            differs(original, result, static_cast<std::size_t>(at),
                    static_cast<std::size_t>(entry.imageSize));
        if (entry.imageSize > 0)
            images.emplace_back(at, end, touched);
        if (!touched)
            continue;
        check.touchedImages.push_back(static_cast<std::size_t>(at));
        checkTouchedImage(result, entry, was, run, references, name, check.faults);
    }
    std::sort(images.begin(), images.end());
    for (std::size_t i = 1; i < images.size(); ++i) {
        const auto& [at, end, touched] = images[i];
        const auto& [lastAt, lastEnd, lastTouched] = images[i - 1];
        // One image listed twice is no overlap.
        if (at < lastEnd && (at != lastAt || end != lastEnd) && (touched || lastTouched))
            check.faults.push_back("two images of " + label(now) + " overlap");
    }
    return check;
}

// What a sound repaint of the group may change: its run less every other resource's bytes in
// it, its directory and its images' data entries, each with what it is in words.
void allowGroup(const pe::IconGroup& old, const Run& run,
                const std::vector<pe::ResourceEntry>& leaves, const References& references,
                GroupRuns& out) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> others;
    for (const auto& leaf : leaves) {
        if (!leaf.fileOffset || leaf.size == 0)
            continue;
        const std::uint64_t at = *leaf.fileOffset, end = at + leaf.size;
        const bool own = std::any_of(old.entries.begin(), old.entries.end(), [&](const auto& e) {
            return e.imageOffset == at && namings(references, at) == 1;
        });
        if (!own && at < run.last && end > run.first)
            others.emplace_back(std::max(at, run.first), std::min(end, run.last));
    }
    std::sort(others.begin(), others.end());
    const auto allow = [&](std::uint64_t at, std::uint64_t length, const std::string& part) {
        out.parts.push_back(
            {{static_cast<std::size_t>(at), static_cast<std::size_t>(length)}, part});
    };
    const std::string runPart = "the images of " + label(old);
    std::uint64_t from = run.first;
    for (const auto& [at, end] : others) {
        if (at > from)
            allow(from, at - from, runPart);
        from = std::max(from, end);
    }
    if (from < run.last)
        allow(from, run.last - from, runPart);
    allow(*old.fileOffset, directoryLength(old), "the directory of " + label(old));
    for (const auto& entry : old.entries)
        if (entry.dataEntryOffset)
            allow(*entry.dataEntryOffset, dataEntryFields,
                  "the data entries of " + label(old) + "'s images");
}

// Sorted and merged, so that a change across two neighbouring ranges is found in one.
std::vector<std::pair<std::size_t, std::size_t>>
merged(std::vector<std::pair<std::size_t, std::size_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& range : ranges) {
        if (!out.empty() && range.first <= out.back().first + out.back().second) {
            auto& back = out.back();
            back.second =
                std::max(back.first + back.second, range.first + range.second) - back.first;
        } else {
            out.push_back(range);
        }
    }
    return out;
}

} // namespace

// The whole span must fit in one range, which is enough because checkGroupRuns merges ranges that
// touch or overlap.
bool GroupRuns::allows(std::size_t offset, std::size_t length) const {
    // Pairing offset with the largest length finds the first range that starts after offset, so
    // the one before it is the last that starts at or before it.
    auto it = std::upper_bound(allowed.begin(), allowed.end(),
                               std::pair{offset, std::numeric_limits<std::size_t>::max()});
    if (it == allowed.begin())
        return false;
    --it;
    // The length is compared first so that the subtraction cannot wrap. For the range (100, 50),
    // offset 120 with length 30 passes as 20 <= 20, while length 31 fails as 20 <= 19 is false.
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

    References references;
    for (const auto& group : before->groups)
        for (const auto& entry : group.entries)
            if (entry.imageOffset)
                ++references[*entry.imageOffset];

    for (std::size_t g = 0; g < before->groups.size(); ++g) {
        const auto &old = before->groups[g], &now = after->groups[g];
        const Run run = runOf(old);
        if (run.first >= run.last || !old.fileOffset || !groupChanged(original, result, old, run))
            continue;
        GroupCheck check = checkImages(original, result, old, now, run, references);
        if (!check.faults.empty()) {
            out.faults.insert(out.faults.end(), check.faults.begin(), check.faults.end());
            continue;
        }
        out.touchedImages.insert(out.touchedImages.end(), check.touchedImages.begin(),
                                 check.touchedImages.end());
        allowGroup(old, run, before->leaves, references, out);
    }
    std::sort(out.parts.begin(), out.parts.end());
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    ranges.reserve(out.parts.size());
    for (const auto& part : out.parts)
        ranges.push_back(part.first);
    out.allowed = merged(std::move(ranges));
    return out;
}

} // namespace orvistan::analysis
