#pragma once

#include "analysis/hitlocation.h"
#include "analysis/programmap.h"
#include "pe/iconkind.h"
#include "pe/producers.h"
#include "storage/inputfile.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvistan::analysis {

struct KindHit {
    HitLocation location;     // location.offset is the match's file offset
    bool runsPastEnd = false; // fewer than a block's length of bytes follow the signature
};

struct KindScan {
    const pe::IconKind* kind = nullptr;
    // In file order: every match, or, when there are more than a scan lists, the first ones it
    // lists and then the last; hits.front() and hits.back() are always the first and the last.
    std::vector<KindHit> hits;
    std::size_t count = 0; // every match, listed or not

    // The matches between the listed ones and the last, which hits leaves out.
    [[nodiscard]] std::size_t unlisted() const { return count - hits.size(); }
};

// What one last-operation label replaces, per kind: an index into that kind's hits.
struct LabelReplacement {
    std::string_view label;
    pe::BlockChoice choice = pe::BlockChoice::None;
    std::array<std::optional<std::size_t>, 2> hit;
};

struct ScanReport {
    // A file made of nothing but signatures holds one match every 20 bytes: past this many, a
    // scan keeps only the count and the last, so memory stays the same whatever the file holds.
    static constexpr std::size_t listedHits = 64;

    ProgramMap map;
    std::array<KindScan, 2> kinds;        // 32x32, then 16x16
    std::vector<LabelReplacement> labels; // in the labels' order

    // The labels whose replacement of the kind is an image of the desktop's icon group.
    [[nodiscard]] std::vector<std::string_view> labelsReplacingDesktopIcon(std::size_t kind) const;
};

// Maps the program and finds every match of both kinds in one pass over its bytes, read in
// slices, listing the first `listed` of each kind (and the last). Throws FileError.
[[nodiscard]] ScanReport scanProgram(const storage::InputFile& file,
                                     std::size_t listed = ScanReport::listedHits);

// The desktop's group and the image it shows at each kind's size, for people.
[[nodiscard]] std::string desktopIconText(const ProgramMap& map);

// What --last-operation auto decides for one kind: the first or the last match, whichever is an
// image of the desktop's icon group, with the reason in words; None when neither is.
struct AutoChoice {
    pe::BlockChoice choice = pe::BlockChoice::None;
    std::string reason;
};

// It needs only the first and the last match and their count.
[[nodiscard]] AutoChoice chooseAutomatically(const ScanReport& report, std::size_t kind);

// The first label that makes this choice ("ASPack" for first, "Delphi" for last).
[[nodiscard]] std::string_view labelFor(pe::BlockChoice choice);

} // namespace orvistan::analysis
