#pragma once

#include "analysis/hitlocation.h"
#include "analysis/imagekinds.h"
#include "analysis/programmap.h"
#include "transplant/transplant.h"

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
    const ImageKind* kind = nullptr;
    std::vector<KindHit> hits; // in file order
};

// What one last-operation label replaces, per kind: an index into that kind's hits.
struct LabelReplacement {
    std::string_view label;
    BlockChoice choice = BlockChoice::None;
    std::array<std::optional<std::size_t>, 2> hit;
};

struct ScanReport {
    ProgramMap map;
    std::array<KindScan, 2> kinds;        // 32x32, then 16x16
    std::vector<LabelReplacement> labels; // in cmbLanguage's order

    // The labels whose replacement of the kind is an image of the desktop's icon group.
    [[nodiscard]] std::vector<std::string_view> labelsReplacingDesktopIcon(std::size_t kind) const;
};

[[nodiscard]] ScanReport scanProgram(std::span<const std::uint8_t> file);

// The desktop's group and the image it shows at each kind's size, for people.
[[nodiscard]] std::string desktopIconText(const ProgramMap& map);

// What --last-operation auto decides for one kind: the first or the last match, whichever is an
// image of the desktop's icon group, with the reason in words; None when neither is.
struct AutoChoice {
    BlockChoice choice = BlockChoice::None;
    std::string reason;
};

[[nodiscard]] AutoChoice chooseAutomatically(const ScanReport& report, std::size_t kind);

// The first cmbLanguage label that makes this choice ("ASPack" for first, "Delphi" for last).
[[nodiscard]] std::string_view labelFor(BlockChoice choice);

} // namespace orvistan::analysis
