#include "analysis/scanreport.h"
#include "text/numbertext.h"

#include "pe/inputfilesource.h"

#include <algorithm>

namespace orvistan::analysis {
std::vector<std::string_view> ScanReport::labelsReplacingDesktopIcon(std::size_t kind) const {
    std::vector<std::string_view> result;
    for (const auto& label : labels) {
        // Empty when the label chooses neither end or the kind has no match; otherwise a valid
        // index into that kind's hits.
        const auto hit = label.hit[kind];
        if (hit && kinds[kind].hits[*hit].location.desktopIcon())
            result.push_back(label.label);
    }
    return result;
}

ScanReport scanProgram(const storage::InputFile& file, std::size_t listed) {
    ScanReport report;
    pe::InputFileSource source(file);
    report.map = mapProgram(source);
    std::array<std::span<const std::uint8_t>, 2> signatures;
    for (std::size_t k = 0; k < pe::iconKinds().size(); ++k) {
        report.kinds[k].kind = &pe::iconKinds()[k];
        signatures[k] = pe::iconKinds()[k].signature;
    }
    const auto hitAt = [&](std::size_t k, std::uint64_t offset) {
        const auto& kind = pe::iconKinds()[k];
        return KindHit{locate(report.map, static_cast<std::size_t>(offset), kind.pixels),
                       kind.length > file.size() - offset};
    };
    listed = std::max<std::size_t>(listed, 1);
    std::array<std::uint64_t, 2> last{};
    file.forEachMatch(signatures, [&](std::size_t k, std::uint64_t offset) {
        auto& scan = report.kinds[k];
        if (scan.count++ < listed)
            scan.hits.push_back(hitAt(k, offset));
        last[k] = offset;
    });
    for (std::size_t k = 0; k < report.kinds.size(); ++k)
        if (report.kinds[k].count > listed)
            report.kinds[k].hits.push_back(hitAt(k, last[k]));
    for (const auto label : transplant::lastOperationLabels) {
        LabelReplacement replacement{label, transplant::choiceFor(label), {}};
        for (std::size_t k = 0; k < report.kinds.size(); ++k) {
            const auto& hits = report.kinds[k].hits;
            if (hits.empty())
                continue;
            if (replacement.choice == BlockChoice::First)
                replacement.hit[k] = 0;
            else if (replacement.choice == BlockChoice::Last)
                replacement.hit[k] = hits.size() - 1;
        }
        report.labels.push_back(replacement);
    }
    return report;
}

std::string desktopIconText(const ProgramMap& map) {
    if (!map.pe)
        return "not a PE file";
    if (!map.desktopGroup)
        return "none (the program has no icon group)";
    const auto& group = map.groups[*map.desktopGroup];
    std::string text = "group \"" + group.name.text() + "\"";
    if (map.groups.size() > 1)
        text += " (of " + std::to_string(map.groups.size()) + " groups)";
    for (const std::uint32_t size : {32u, 16u}) {
        const auto shown = shownImage(map, size);
        text += std::string(size == 32 ? "; " : ", ") + "shows at " + std::to_string(size) + "x" +
                std::to_string(size) + ": ";
        if (!shown) {
            text += "nothing";
            continue;
        }
        text += "image " + std::to_string(*shown + 1) + " (" + entryText(group.entries[*shown]);
        if (const auto resource = imageResource(map, *map.desktopGroup, *shown))
            text += ", at " + text::hexText(map.resources[*resource].offset);
        else
            text += ", missing";
        text += ")";
    }
    return text;
}

std::string_view labelFor(BlockChoice choice) {
    for (const auto label : transplant::lastOperationLabels) {
        if (transplant::choiceFor(label) == choice)
            return label;
    }
    return {};
}

AutoChoice chooseAutomatically(const ScanReport& report, std::size_t kind) {
    const auto& scan = report.kinds[kind];
    const auto pixels = scan.kind->pixels;
    const std::string name(scan.kind->name);
    if (!report.map.pe)
        return {BlockChoice::None, "the program is not a PE file, so its icon is not known"};
    if (!report.map.desktopGroup && !report.map.damage.empty())
        return {BlockChoice::None, "its icon groups cannot be read (" + report.map.damage + ")"};
    if (!report.map.desktopGroup)
        return {BlockChoice::None, "the program has no icon group"};
    if (scan.hits.empty())
        return {BlockChoice::None, "the program holds no 16-colour " + name + " image"};
    const auto& first = scan.hits.front().location;
    const auto& last = scan.hits.back().location;
    const auto at = [&](const HitLocation& location) {
        return "(" + text::hexText(location.offset) + ": " +
               describe(report.map, location, pixels) + ")";
    };
    if (scan.count == 1) {
        if (first.desktopIcon())
            return {BlockChoice::First, "the only match " + at(first) + " is the desktop's icon"};
        return {BlockChoice::None, "the only match " + at(first) + " is not the desktop's icon"};
    }
    if (first.desktopIcon() && last.desktopIcon()) {
        // Both belong to the desktop's group: the one it shows is the one worth replacing.
        if (last.shown && !first.shown)
            return {BlockChoice::Last, "both the first and the last match are images of the "
                                       "desktop's icon group, and the last " +
                                           at(last) + " is the one shown"};
        return {BlockChoice::First, "both the first and the last match are images of the "
                                    "desktop's icon group; the first is " +
                                        at(first)};
    }
    if (first.desktopIcon())
        return {BlockChoice::First, "the first match " + at(first) +
                                        " is the desktop's icon, the last " + at(last) + " is not"};
    if (last.desktopIcon())
        return {BlockChoice::Last, "the last match " + at(last) +
                                       " is the desktop's icon, the first " + at(first) +
                                       " is not"};
    return {BlockChoice::None, "neither the first match " + at(first) + " nor the last " +
                                   at(last) + " is an image of the desktop's icon group"};
}

} // namespace orvistan::analysis
