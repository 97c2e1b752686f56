#include "analysis/verifyreport.h"

#include "analysis/grouprun.h"
#include "analysis/pechecksum.h"
#include "pe/iconchoice.h"
#include "pe/iconimage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace orvistan::analysis {
namespace {

bool startsWith(std::span<const std::uint8_t> file, std::size_t at,
                std::span<const std::uint8_t> signature) {
    return at <= file.size() && signature.size() <= file.size() - at &&
           std::memcmp(file.data() + at, signature.data(), signature.size()) == 0;
}

// Sorts each run of differing bytes into what it belongs to, each in logarithmic time, and
// merges consecutive runs inside one block or image into one stretch.
class Classifier {
public:
    Classifier(std::span<const std::uint8_t> original, std::span<const std::uint8_t> result,
               VerifyReport& report)
        : m_original(original), m_result(result), m_report(report),
          m_groupRuns(checkGroupRuns(original, result)) {
        report.warnings.insert(report.warnings.end(), m_groupRuns.faults.begin(),
                               m_groupRuns.faults.end());
        // Block starts: a signature at the same place in both files, the block inside the
        // original. Every run inside a block lies after its start, and of two blocks of one
        // kind holding a run the later one holds all of it that the earlier one does.
        for (std::size_t k = 0; k < imageKinds().size(); ++k) {
            const auto& kind = imageKinds()[k];
            for (const auto start : signatureHits(original, kind.signature)) {
                if (kind.length <= original.size() - start &&
                    startsWith(result, start, kind.signature))
                    m_starts[k].push_back(start);
            }
        }
    }

    void add(const ByteRange& run) {
        ChangedRange changed = classify(run);
        ++m_report.runCount;
        m_report.changedBytes += run.length;
        if (m_open && mergeable(*m_open, changed)) {
            m_open->range.length = run.end() - m_open->range.offset;
            m_open->bytes += run.length;
            ++m_open->runs;
            return;
        }
        flush();
        m_open = std::move(changed);
    }

    void flush() {
        if (!m_open)
            return;
        ChangedRange& changed = *m_open;
        ++m_report.rangeCount;
        const bool listed = m_report.ranges.size() < VerifyReport::listedRanges;
        if (changed.what == ChangedRange::Kind::Other) {
            ++m_report.otherRanges;
            if (!listed)
                ++m_report.unlistedOtherRanges;
        }
        if (changed.what == ChangedRange::Kind::ImageBlock &&
            m_blocks.insert({changed.kind, changed.blockStart}).second) {
            const auto pixels = imageKinds()[changed.kind].pixels;
            m_report.blocks.push_back({changed.kind, changed.blockStart,
                                       locate(m_report.result, changed.blockStart, pixels)});
            if (const auto r = m_report.result.resourceAt.at(changed.blockStart))
                changedResources.insert(*r);
        }
        if (changed.what == ChangedRange::Kind::ImageData && !changed.resource) {
            // A group's run shared out anew: every image of the result it holds is new.
            const auto& resources = m_report.result.resources;
            for (std::size_t r = 0; r < resources.size(); ++r)
                if (resources[r].offset < changed.range.end() &&
                    changed.range.offset < resources[r].offset + resources[r].size)
                    changedResources.insert(r);
        } else if (changed.what == ChangedRange::Kind::ImageData)
            if (const auto r = m_report.result.resourceAt.at(changed.blockStart))
                changedResources.insert(*r);
        if (listed)
            m_report.ranges.push_back(std::move(changed));
        m_open.reset();
    }

    std::set<std::size_t> changedResources; // in the result

private:
    static bool mergeable(const ChangedRange& open, const ChangedRange& next) {
        if (open.what != next.what)
            return false;
        switch (open.what) {
        case ChangedRange::Kind::ImageBlock:
            return open.kind == next.kind && open.blockStart == next.blockStart;
        case ChangedRange::Kind::ImageData:
            return open.resource == next.resource;
        case ChangedRange::Kind::ChecksumField:
        case ChangedRange::Kind::InstallerCrc:
        case ChangedRange::Kind::Other:
            break;
        }
        return false;
    }

    ChangedRange classify(const ByteRange& run) {
        const auto& map = m_report.original;
        ChangedRange changed;
        changed.range = run;
        changed.bytes = run.length;
        // A CheckSum field rewritten to the value the result's bytes give is a repair, not
        // damage.
        if (map.checksumOffset && run.within(*map.checksumOffset, 4) &&
            m_report.checksum == ChecksumState::Valid) {
            changed.what = ChangedRange::Kind::ChecksumField;
            changed.where = locate(map, run.offset, 32);
            return changed;
        }
        // Likewise an installer's CRC that its new bytes give.
        if (const auto& installer = m_report.context.installer;
            installer && installer->enabled && installer->resultValid &&
            run.within(installer->crcOffset, 4)) {
            changed.what = ChangedRange::Kind::InstallerCrc;
            changed.where = locate(map, run.offset, 32);
            return changed;
        }
        if (run.end() <= std::min(m_original.size(), m_result.size())) {
            for (std::size_t k = 0; k < m_starts.size(); ++k) {
                const auto& starts = m_starts[k];
                const auto after = std::upper_bound(starts.begin(), starts.end(), run.offset);
                if (after == starts.begin())
                    continue;
                const std::size_t start = *std::prev(after);
                if (!run.within(start, imageKinds()[k].length))
                    continue;
                changed.what = ChangedRange::Kind::ImageBlock;
                changed.kind = k;
                changed.blockStart = start;
                changed.where = locate(map, start, imageKinds()[k].pixels);
                return changed;
            }
            if (const auto r = changedImage(run)) {
                changed.what = ChangedRange::Kind::ImageData;
                changed.resource = r;
                changed.blockStart = map.resources[*r].offset;
                changed.where = locate(map, changed.blockStart, 32);
                return changed;
            }
            // Inside an icon group's run, data entries or directory, rewritten soundly.
            if (m_groupRuns.allows(run.offset, run.length)) {
                changed.what = ChangedRange::Kind::ImageData;
                changed.blockStart = run.offset;
                changed.where = locate(map, run.offset, 32);
                return changed;
            }
        }
        changed.where = locate(map, run.offset, 32);
        return changed;
    }

    // The original's icon image holding the whole run, when a group lists it, the result holds
    // an image at the same place and of the same length, and both are the same kind of image
    // (size, depth, PNG or not): what a repaint changes.
    std::optional<std::size_t> changedImage(const ByteRange& run) {
        const auto& original = m_report.original;
        const auto r = original.resourceAt.at(run.offset);
        if (!r || !original.resources[*r].iconImage || !original.owners[*r])
            return std::nullopt;
        const auto& image = original.resources[*r];
        if (!run.within(image.offset, image.size))
            return std::nullopt;
        const auto [cached, fresh] = m_sameKind.try_emplace(*r, false);
        if (fresh)
            cached->second = sameKind(image);
        return cached->second ? r : std::nullopt;
    }

    bool sameKind(const ResourceSpan& image) const {
        const auto& result = m_report.result;
        const auto rr = result.resourceAt.at(image.offset);
        if (!rr || !result.resources[*rr].iconImage ||
            result.resources[*rr].offset != image.offset ||
            result.resources[*rr].size != image.size || image.size > pe::maxImageBytes)
            return false;
        const auto size = static_cast<std::uint32_t>(image.size);
        const auto probe = [&](std::span<const std::uint8_t> file) {
            return pe::probeImage(
                file.subspan(image.offset, std::min<std::size_t>(image.size, pe::imageProbeSize)),
                size);
        };
        const auto before = probe(m_original);
        const auto after = probe(m_result);
        return before && after && before->width == after->width &&
               before->height == after->height && before->bitCount == after->bitCount &&
               before->png == after->png;
    }

    std::span<const std::uint8_t> m_original;
    std::span<const std::uint8_t> m_result;
    VerifyReport& m_report;
    std::array<std::vector<std::size_t>, 2> m_starts;
    std::optional<ChangedRange> m_open;
    std::set<std::pair<std::size_t, std::size_t>> m_blocks;
    std::map<std::size_t, bool> m_sameKind;
    GroupRuns m_groupRuns;
};

ShownImage shownAt(const VerifyReport& report, const std::set<std::size_t>& changedResources,
                   std::uint32_t pixels, std::optional<std::size_t> index) {
    const auto& map = report.result;
    const auto& group = map.groups[*map.desktopGroup];
    ShownImage shown{pixels, index, {}, {}, false};
    if (!index)
        return shown;
    const auto& image = group.images[*index];
    shown.entry = image.entry;
    if (!image.resource)
        return shown;
    const auto& data = map.resources[*image.resource];
    shown.offset = data.offset;
    shown.replaced =
        changedResources.contains(*image.resource) ||
        std::any_of(report.blocks.begin(), report.blocks.end(), [&](const ReplacedBlock& b) {
            return b.offset >= data.offset && b.offset - data.offset < data.size;
        });
    return shown;
}

} // namespace

bool VerifyReport::onlyImageBlocks() const {
    return originalSize == resultSize && otherRanges == 0;
}

VerifyReport verifyResult(std::span<const std::uint8_t> original,
                          std::span<const std::uint8_t> result, const VerifyContext& context) {
    VerifyReport report;
    report.context = context;
    report.originalSize = original.size();
    report.resultSize = result.size();
    report.original = mapProgram(original);
    report.result = mapProgram(result);

    if (report.result.pe && report.result.checksumOffset) {
        report.storedChecksum = report.result.checksum;
        report.computedChecksum = peChecksum(result, *report.result.checksumOffset);
        if (report.storedChecksum == 0)
            report.checksum = ChecksumState::NotSet;
        else if (report.storedChecksum == report.computedChecksum)
            report.checksum = ChecksumState::Valid;
        else
            report.checksum = ChecksumState::Stale;
    }

    Classifier classifier(original, result, report);
    forEachDifferingRange(original, result, [&](const ByteRange& run) { classifier.add(run); });
    classifier.flush();
    const auto& changedResources = classifier.changedResources;

    for (std::size_t g = 0; g < report.result.groups.size(); ++g) {
        RepaintedGroup repainted{g, {}};
        const auto& images = report.result.groups[g].images;
        for (std::size_t i = 0; i < images.size(); ++i)
            if (images[i].resource && changedResources.contains(*images[i].resource))
                repainted.images.push_back(i);
        if (!repainted.images.empty())
            report.repainted.push_back(std::move(repainted));
    }

    if (report.result.pe && report.result.desktopGroup) {
        for (const auto& kind : imageKinds())
            report.shown.push_back(shownAt(report, changedResources, kind.pixels,
                                           shownImage(report.result, kind.pixels)));
        for (const auto pixels : pe::reportedSizes) {
            report.windowsShows.push_back(
                shownAt(report, changedResources, pixels, shownImage(report.result, pixels)));
            report.wineShows.push_back(
                shownAt(report, changedResources, pixels, wineShownImage(report.result, pixels)));
        }
    }

    for (std::size_t k = 0; k < imageKinds().size(); ++k) {
        const auto& kind = imageKinds()[k];
        std::vector<std::size_t> replaced;
        for (const auto& block : report.blocks) {
            if (block.kind == k)
                replaced.push_back(block.offset);
        }
        if (replaced.empty())
            continue;
        std::string where;
        constexpr std::size_t namedOffsets = 8;
        for (std::size_t i = 0; i < replaced.size() && i < namedOffsets; ++i)
            where += (where.empty() ? "" : ", ") + hexText(replaced[i]);
        if (replaced.size() > namedOffsets)
            where += " and " + std::to_string(replaced.size() - namedOffsets) + " more";
        const std::string plural = replaced.size() == 1 ? " image" : " images";
        if (!report.result.pe) {
            report.warnings.push_back("the result is not a PE file, so whether the desktop shows "
                                      "the replaced 16-colour " +
                                      std::string(kind.name) + plural + " at " + where +
                                      " is not known");
            continue;
        }
        if (report.shown.empty()) {
            report.warnings.push_back("the result has no icon group, so the desktop shows none "
                                      "of the replaced 16-colour " +
                                      std::string(kind.name) + plural + " at " + where);
            continue;
        }
        const auto& shown = report.shown[k];
        if (shown.replaced)
            continue;
        std::string text = "the desktop does not show the replaced 16-colour " +
                           std::string(kind.name) + plural + " at " + where + ": at " +
                           std::string(kind.name) + " it shows ";
        if (shown.image) {
            text += "image " + std::to_string(*shown.image + 1) + " of group \"" +
                    groupLabel(report.result.groups[*report.result.desktopGroup].key) + "\" (" +
                    entryText(shown.entry) + ")";
        } else {
            text += "nothing";
        }
        report.warnings.push_back(text + ", so the new icon will not be seen there");
    }

    return report;
}

} // namespace orvistan::analysis
