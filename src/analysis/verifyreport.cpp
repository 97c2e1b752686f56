#include "analysis/verifyreport.h"

#include "analysis/pechecksum.h"

#include <algorithm>
#include <cstring>

namespace orvistan::analysis {
namespace {

bool startsWith(std::span<const std::uint8_t> file, std::size_t at,
                std::span<const std::uint8_t> signature) {
    return at <= file.size() && signature.size() <= file.size() - at &&
           std::memcmp(file.data() + at, signature.data(), signature.size()) == 0;
}

// The block of either kind that holds the whole range: one that starts with its signature at
// the same offset in both files and fits in the original. The nearest start at or before the
// range is looked for, as a range never lies inside a block that starts after it.
std::optional<std::pair<std::size_t, std::size_t>>
blockHolding(std::span<const std::uint8_t> original, std::span<const std::uint8_t> result,
             const ByteRange& range) {
    for (std::size_t k = 0; k < imageKinds().size(); ++k) {
        const auto& kind = imageKinds()[k];
        const std::size_t earliest = range.end() > kind.length ? range.end() - kind.length : 0;
        for (std::size_t start = range.offset + 1; start-- > earliest;) {
            if (!range.within(start, kind.length) || kind.length > original.size() - start)
                continue;
            if (startsWith(original, start, kind.signature) &&
                startsWith(result, start, kind.signature))
                return std::pair{k, start};
        }
    }
    return std::nullopt;
}

} // namespace

bool VerifyReport::onlyImageBlocks() const {
    return originalSize == resultSize &&
           std::none_of(ranges.begin(), ranges.end(),
                        [](const ChangedRange& r) { return r.what == ChangedRange::Kind::Other; });
}

VerifyReport verifyResult(std::span<const std::uint8_t> original,
                          std::span<const std::uint8_t> result) {
    VerifyReport report;
    report.originalSize = original.size();
    report.resultSize = result.size();
    report.original = mapProgram(original);
    const auto& originalMap = report.original;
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

    for (const auto& range : differingRanges(original, result)) {
        ChangedRange changed{range, ChangedRange::Kind::Other, 0, 0,
                             locate(originalMap, range.offset, 32)};
        // A CheckSum field rewritten to the value the result's bytes give is a repair, not damage.
        if (originalMap.checksumOffset && range.within(*originalMap.checksumOffset, 4) &&
            report.checksum == ChecksumState::Valid) {
            changed.what = ChangedRange::Kind::ChecksumField;
        } else if (range.end() <= std::min(original.size(), result.size())) {
            if (const auto block = blockHolding(original, result, range)) {
                changed.what = ChangedRange::Kind::ImageBlock;
                changed.kind = block->first;
                changed.blockStart = block->second;
                const auto pixels = imageKinds()[block->first].pixels;
                changed.where = locate(originalMap, block->second, pixels);
                const bool known = std::any_of(
                    report.blocks.begin(), report.blocks.end(), [&](const ReplacedBlock& b) {
                        return b.kind == block->first && b.offset == block->second;
                    });
                if (!known)
                    report.blocks.push_back({block->first, block->second,
                                             locate(report.result, block->second, pixels)});
            }
        }
        report.ranges.push_back(changed);
    }

    if (report.result.pe && report.result.desktopGroup) {
        const auto& group = report.result.groups[*report.result.desktopGroup];
        for (std::size_t k = 0; k < imageKinds().size(); ++k) {
            const auto& kind = imageKinds()[k];
            ShownImage shown{kind.pixels, shownImage(report.result, kind.pixels), {}, {}, false};
            if (shown.image) {
                const auto& image = group.images[*shown.image];
                shown.entry = image.entry;
                if (image.resource) {
                    const auto& data = report.result.resources[*image.resource];
                    shown.offset = data.offset;
                    shown.replaced = std::any_of(
                        report.blocks.begin(), report.blocks.end(), [&](const ReplacedBlock& b) {
                            return b.offset >= data.offset && b.offset - data.offset < data.size;
                        });
                }
            }
            report.shown.push_back(shown);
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
        for (const auto offset : replaced)
            where += (where.empty() ? "" : ", ") + hexText(offset);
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
