#include "analysis/verifyreport.h"
#include "text/numbertext.h"

#include "analysis/grouprun.h"
#include "integrity/integrity.h"
#include "pe/iconchoice.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "storage/bytesearch.h"
#include "storage/slicepass.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <utility>

namespace orvistan::analysis {
namespace {

// Sorts each run of differing bytes into what it belongs to, each in logarithmic time, and
// merges consecutive runs inside one block or image into one stretch. This is where verify
// decides which stretches may differ and what must hold about them: classify() names what a run
// belongs to, and settle() withdraws, once the whole pass has been made, the allowances that the
// result's bytes did not earn (a CheckSum that is not the result's, an installer's CRC that does
// not pass).
class Classifier {
public:
    Classifier(const storage::InputFile& original, const storage::InputFile& result,
               VerifyReport& report)
        : m_original(original), m_result(result), m_report(report),
          m_groupRuns(checkGroupRuns(original, result)) {
        report.warnings.insert(report.warnings.end(), m_groupRuns.faults.begin(),
                               m_groupRuns.faults.end());
    }

    // A signature at the same place in both files, its block inside the original, given in file
    // order. Every run inside a block lies after its start, and of two blocks of one kind holding
    // a run the later one holds all of it that the earlier one does.
    void addBlockStart(std::size_t kind, std::size_t start) { m_starts[kind].push_back(start); }

    // The runs still to come: the one held back at `pending`, if any, and the others from `next`
    // on. A run is judged by the last start at or before it, so the blocks that hold neither the
    // held run nor anything from `next` on are dropped, and a file full of signatures costs only
    // the starts of the slices in flight.
    void dropBlockStarts(std::optional<std::size_t> pending, std::size_t next) {
        const std::size_t first = pending ? std::min(*pending, next) : next;
        for (std::size_t k = 0; k < m_starts.size(); ++k) {
            auto& starts = m_starts[k];
            const std::size_t length = pe::iconKinds()[k].length;
            while (!starts.empty() && starts.front() <= first && first - starts.front() >= length)
                starts.pop_front();
            if (!pending || next < length)
                continue;
            const auto from = std::upper_bound(starts.begin(), starts.end(), *pending);
            const auto to = std::upper_bound(from, starts.end(), next - length);
            starts.erase(from, to);
        }
    }

    // Where the original keeps an installer's CRC that its check covers, once its header is read.
    void setInstallerCrc(std::size_t offset) { m_installerCrc = offset; }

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
            const auto pixels = pe::iconKinds()[changed.kind].pixels;
            m_report.blocks.push_back({changed.kind, changed.blockStart,
                                       locate(m_report.result, changed.blockStart, pixels)});
            if (const auto r = m_report.result.resourceAt.at(changed.blockStart))
                changedResources.insert(*r);
        }
        if (changed.what == ChangedRange::Kind::ImageData && !changed.resource) {
            // A group's run shared out anew: the images its repaint touched are new, and only
            // those; a stretch joined from several runs may span other groups' images unchanged.
            if (!m_touchedAdded) {
                m_touchedAdded = true;
                for (const auto offset : m_groupRuns.touchedImages)
                    if (const auto r = m_report.result.resourceAt.at(offset))
                        changedResources.insert(*r);
            }
        } else if (changed.what == ChangedRange::Kind::ImageData)
            if (const auto r = m_report.result.resourceAt.at(changed.blockStart))
                changedResources.insert(*r);
        if (changed.what == ChangedRange::Kind::ChecksumField ||
            changed.what == ChangedRange::Kind::InstallerCrc)
            m_earned.push_back(
                {changed.what, listed ? std::optional(m_report.ranges.size()) : std::nullopt});
        if (listed)
            m_report.ranges.push_back(std::move(changed));
        m_open.reset();
    }

    // After the pass: a field whose new bytes the result does not justify is damage like any
    // other change.
    void settle() {
        const auto& installer = m_report.integrity.installer;
        const bool crcPasses = installer && installer->enabled && installer->resultPasses;
        for (const auto& [what, listedAt] : m_earned) {
            const bool holds =
                what == ChangedRange::Kind::ChecksumField
                    ? m_report.integrity.checksum.state == integrity::ChecksumFacts::State::Valid
                    : crcPasses;
            if (holds)
                continue;
            ++m_report.otherRanges;
            if (listedAt)
                m_report.ranges[*listedAt].what = ChangedRange::Kind::Other;
            else
                ++m_report.unlistedOtherRanges;
        }
        m_earned.clear();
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
            return open.resource == next.resource && open.part == next.part;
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
        // damage; whether it is that value is known once the pass is over (settle()).
        if (map.checksumOffset && run.within(*map.checksumOffset, 4)) {
            changed.what = ChangedRange::Kind::ChecksumField;
            changed.where = locate(map, run.offset, 32);
            return changed;
        }
        // Likewise an installer's CRC that its new bytes give.
        if (m_installerCrc && run.within(*m_installerCrc, 4)) {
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
                if (!run.within(start, pe::iconKinds()[k].length))
                    continue;
                changed.what = ChangedRange::Kind::ImageBlock;
                changed.kind = k;
                changed.blockStart = start;
                changed.where = locate(map, start, pe::iconKinds()[k].pixels);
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
                changed.part = m_groupRuns.partAt(run.offset);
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
        const auto probe = [&](const storage::InputFile& file) {
            return pe::probeImage(
                file.read(image.offset, std::min<std::size_t>(image.size, pe::imageProbeSize)),
                size);
        };
        const auto before = probe(m_original);
        const auto after = probe(m_result);
        return before && after && before->width == after->width &&
               before->height == after->height && before->bitCount == after->bitCount &&
               before->png == after->png;
    }

    struct Earned {
        ChangedRange::Kind what;
        std::optional<std::size_t> listedAt; // index into the report's ranges
    };

    const storage::InputFile& m_original;
    const storage::InputFile& m_result;
    VerifyReport& m_report;
    std::array<std::deque<std::size_t>, 2> m_starts;
    std::optional<std::size_t> m_installerCrc;
    std::vector<Earned> m_earned;
    std::optional<ChangedRange> m_open;
    std::set<std::pair<std::size_t, std::size_t>> m_blocks;
    std::map<std::size_t, bool> m_sameKind;
    GroupRuns m_groupRuns;
    bool m_touchedAdded = false; // the touched images of m_groupRuns are in changedResources
};

// What the pass looks for besides the differing runs, decided before it starts.
struct PassPlan {
    std::uint64_t originalSize = 0;
    std::uint64_t resultSize = 0;
    std::uint64_t common = 0; // the bytes both files hold
    std::size_t longest = 1;  // the longest signature: a block starting in a slice is read whole
    std::optional<integrity::PeChecksum> checksum; // the result's, when it has the field
    bool originalMayHold = false;                  // an installer's header may lie in the original
    bool resultMayHold = false;
};

PassPlan planPass(const storage::InputFile& original, const storage::InputFile& result,
                  const VerifyReport& report) {
    PassPlan plan;
    plan.originalSize = original.size();
    plan.resultSize = result.size();
    plan.common = std::min(plan.originalSize, plan.resultSize);
    for (const auto& kind : pe::iconKinds())
        plan.longest = std::max(plan.longest, kind.signature.size());
    if (report.result.pe && report.result.checksumOffset)
        plan.checksum.emplace(*report.result.checksumOffset, plan.resultSize);
    const auto mayHold = [](const ProgramMap& map, std::uint64_t size) {
        return map.headers && integrity::mayHoldInstaller(*map.headers, size);
    };
    plan.originalMayHold = mayHold(report.original, plan.originalSize);
    plan.resultMayHold = mayHold(report.result, plan.resultSize);
    return plan;
}

// What one slice of the two files tells.
struct SliceFacts {
    std::vector<ByteRange> runs; // differing runs inside the slice, maximal within it
    bool dense = false;          // too many runs to hold: the taker finds them again itself
    std::array<std::vector<std::size_t>, 2> blockStarts;
    std::uint64_t checksumWords = 0;                // the result's
    std::optional<std::uint64_t> originalInstaller; // the first installer header in the slice
    std::optional<std::uint64_t> resultInstaller;
};

struct SliceBuffers {
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> result;
};

// Runs a slice's facts may hold: a real result differs in a few runs a slice, while a file
// changed in every other byte would hold hundreds of thousands of them per slice in flight.
constexpr std::size_t heldRuns = 4096;

// The bytes of [at, at + want) that the file holds.
void readSlice(const storage::InputFile& file, std::uint64_t at, std::size_t want,
               std::vector<std::uint8_t>& into) {
    into.resize(at < file.size()
                    ? static_cast<std::size_t>(std::min<std::uint64_t>(want, file.size() - at))
                    : 0);
    file.readInto(at, into);
}

// The signatures that start in the slice's own bytes of the original, with a whole block there,
// and that the result has at the same place.
std::array<std::vector<std::size_t>, 2> blockStartsIn(std::span<const std::uint8_t> before,
                                                      std::span<const std::uint8_t> after,
                                                      const storage::Slice& at,
                                                      std::uint64_t originalSize) {
    std::array<std::vector<std::size_t>, 2> starts;
    for (std::size_t k = 0; k < pe::iconKinds().size(); ++k) {
        const auto& kind = pe::iconKinds()[k];
        const std::span<const std::uint8_t> signature(kind.signature);
        const auto text = before.first(std::min(before.size(), at.length + signature.size() - 1));
        for (std::size_t from = 0; from < text.size();) {
            const auto hit = storage::firstMatch(text.subspan(from), signature);
            if (!hit)
                break;
            const std::size_t local = from + *hit;
            const std::uint64_t start = at.offset + local;
            if (kind.length <= originalSize - start && local + signature.size() <= after.size() &&
                std::equal(signature.begin(), signature.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(local)))
                starts[k].push_back(static_cast<std::size_t>(start));
            from = local + 1;
        }
    }
    return starts;
}

// One slice's facts, on whichever thread is free.
SliceFacts readSliceFacts(const PassPlan& plan, const storage::InputFile& original,
                          const storage::InputFile& result, SliceBuffers& buffer,
                          const storage::Slice& at) {
    // A signature starting in the slice is read whole from beyond its end.
    readSlice(original, at.offset, at.length + plan.longest - 1, buffer.original);
    readSlice(result, at.offset, at.length + plan.longest - 1, buffer.result);
    const std::span<const std::uint8_t> before(buffer.original);
    const std::span<const std::uint8_t> after(buffer.result);
    SliceFacts facts;
    const auto both = static_cast<std::size_t>(
        at.offset < plan.common ? std::min<std::uint64_t>(at.length, plan.common - at.offset) : 0);
    differingRunsIn(before.data(), after.data(), both, static_cast<std::size_t>(at.offset),
                    [&](const ByteRange& run) {
                        if (facts.runs.size() < heldRuns)
                            facts.runs.push_back(run);
                        else
                            facts.dense = true;
                    });
    if (facts.dense)
        facts.runs = {};
    facts.blockStarts = blockStartsIn(before, after, at, plan.originalSize);
    const auto own = [&](std::span<const std::uint8_t> bytes) {
        return bytes.first(std::min(bytes.size(), at.length));
    };
    if (plan.checksum)
        facts.checksumWords = plan.checksum->words(at.offset, own(after));
    if (plan.originalMayHold)
        facts.originalInstaller = integrity::nsisHeaderIn(own(before), at.offset);
    if (plan.resultMayHold)
        facts.resultInstaller = integrity::nsisHeaderIn(own(after), at.offset);
    return facts;
}

// Takes the slices' facts in file order: hands the runs to the classifier, adds up the result's
// CheckSum, and reads the original's installer check when its header turns up. At the end it
// judges what keeps the result starting.
class PassTaker {
public:
    PassTaker(const storage::InputFile& original, const storage::InputFile& result, PassPlan& plan,
              Classifier& classifier, SliceBuffers& spare)
        : m_original(original), m_result(result), m_plan(plan), m_classifier(classifier),
          m_spare(spare), m_joiner([&classifier](const ByteRange& run) { classifier.add(run); }) {}

    void take(const storage::Slice& at, const SliceFacts& facts) {
        if (m_plan.checksum)
            m_plan.checksum->add(facts.checksumWords);
        for (std::size_t k = 0; k < facts.blockStarts.size(); ++k)
            for (const auto start : facts.blockStarts[k])
                m_classifier.addBlockStart(k, start);
        if (!m_originalInstaller && facts.originalInstaller) {
            // Its header comes before its CRC, so runs there are judged knowing it.
            m_originalInstaller = integrity::nsisCheckAt(m_original, *facts.originalInstaller);
            if (m_originalInstaller->enabled)
                m_classifier.setInstallerCrc(
                    static_cast<std::size_t>(m_originalInstaller->crcOffset));
        }
        if (!m_resultInstaller)
            m_resultInstaller = facts.resultInstaller;
        for (const auto& run : facts.runs)
            m_joiner.add(run);
        if (facts.dense)
            rereadRuns(at);
        m_classifier.dropBlockStarts(m_joiner.pendingOffset(),
                                     static_cast<std::size_t>(at.offset + at.length));
    }

    void finish(VerifyReport& report) {
        m_joiner.finish(static_cast<std::size_t>(m_plan.originalSize),
                        static_cast<std::size_t>(m_plan.resultSize));
        m_classifier.flush();
        if (m_originalInstaller) {
            std::optional<integrity::NsisCheck> after;
            if (m_resultInstaller) {
                after = integrity::nsisCheckAt(m_result, *m_resultInstaller);
                if (after->crcOffset != m_originalInstaller->crcOffset)
                    after.reset();
            }
            report.integrity.installer = integrity::judgeInstaller(*m_originalInstaller, after);
        }
        if (m_plan.checksum) {
            const std::uint32_t stored = report.result.checksum;
            report.integrity.checksum =
                integrity::judgeChecksum(stored != 0, stored, m_plan.checksum->value());
        }
    }

private:
    // A slice too full of runs to hand over: its runs are found again here, in order.
    void rereadRuns(const storage::Slice& at) {
        const auto both =
            static_cast<std::size_t>(std::min<std::uint64_t>(at.length, m_plan.common - at.offset));
        readSlice(m_original, at.offset, both, m_spare.original);
        readSlice(m_result, at.offset, both, m_spare.result);
        differingRunsIn(m_spare.original.data(), m_spare.result.data(), both,
                        static_cast<std::size_t>(at.offset),
                        [&](const ByteRange& run) { m_joiner.add(run); });
    }

    const storage::InputFile& m_original;
    const storage::InputFile& m_result;
    PassPlan& m_plan;
    Classifier& m_classifier;
    SliceBuffers& m_spare;
    RunJoiner m_joiner;
    std::optional<integrity::NsisCheck> m_originalInstaller;
    std::optional<std::uint64_t> m_resultInstaller;
};

// The one pass over both files: the differing runs, the image blocks, the result's CheckSum and
// the installers' headers, each slice on whichever thread is free, taken in file order.
void comparePass(const storage::InputFile& original, const storage::InputFile& result,
                 VerifyReport& report, Classifier& classifier) {
    PassPlan plan = planPass(original, result, report);
    // Two files are read a slice at a time, so each slice is half a pass's; whole 512-byte slots,
    // so an installer's header slot lies inside one slice and the CheckSum's words never
    // straddle two.
    const std::size_t slice = std::max<std::size_t>(512, storage::passSlice() / 2 / 512 * 512);
    const std::size_t workers = storage::sliceThreads(plan.originalSize + plan.resultSize);
    std::vector<SliceBuffers> buffers(std::max<std::size_t>(workers, 1) + 1); // the last: taker's
    PassTaker taker(original, result, plan, classifier, buffers.back());
    storage::inSliceOrder<SliceFacts>(
        std::max(plan.originalSize, plan.resultSize), slice, workers,
        [&](std::size_t worker, const storage::Slice& at) {
            return readSliceFacts(plan, original, result, buffers[worker], at);
        },
        [&](const storage::Slice& at, SliceFacts& facts) { taker.take(at, facts); });
    taker.finish(report);
    classifier.settle();
}

ShownImage shownAt(const VerifyReport& report, const std::set<std::size_t>& changedResources,
                   std::uint32_t pixels, std::optional<std::size_t> index) {
    const auto& map = report.result;
    const auto& group = map.groups[*map.desktopGroup];
    ShownImage shown{pixels, index, {}, {}, false};
    if (!index)
        return shown;
    shown.entry = group.entries[*index];
    const auto resource = imageResource(map, *map.desktopGroup, *index);
    if (!resource)
        return shown;
    const auto& data = map.resources[*resource];
    shown.offset = data.offset;
    shown.replaced =
        changedResources.contains(*resource) ||
        std::any_of(report.blocks.begin(), report.blocks.end(), [&](const ReplacedBlock& b) {
            return b.offset >= data.offset && b.offset - data.offset < data.size;
        });
    return shown;
}

std::vector<RepaintedGroup> repaintedGroups(const ProgramMap& result,
                                            const std::set<std::size_t>& changedResources) {
    std::vector<RepaintedGroup> groups;
    for (std::size_t g = 0; g < result.groups.size(); ++g) {
        RepaintedGroup repainted{g, {}};
        const auto& images = result.groupImages[g];
        for (std::size_t i = 0; i < images.size(); ++i)
            if (images[i] && changedResources.contains(*images[i]))
                repainted.images.push_back(i);
        if (!repainted.images.empty())
            groups.push_back(std::move(repainted));
    }
    return groups;
}

// What the desktop draws from the result's own group: the 16-colour kinds' sizes, then what
// Windows and wine draw at each reported size.
void noteShownImages(VerifyReport& report, const std::set<std::size_t>& changedResources) {
    if (!report.result.pe || !report.result.desktopGroup)
        return;
    for (const auto& kind : pe::iconKinds())
        report.shown.push_back(
            shownAt(report, changedResources, kind.pixels, shownImage(report.result, kind.pixels)));
    for (const auto pixels : pe::reportedSizes) {
        report.windowsShows.push_back(
            shownAt(report, changedResources, pixels, shownImage(report.result, pixels)));
        report.wineShows.push_back(
            shownAt(report, changedResources, pixels, wineShownImage(report.result, pixels)));
    }
}

// The warning, if any, that the desktop will not show a kind's replaced blocks (at `where`).
std::optional<std::string> unseenBlocksWarning(const VerifyReport& report, std::size_t k,
                                               const std::string& where, bool plural) {
    const auto& kind = pe::iconKinds()[k];
    const std::string images = std::string(kind.name) + (plural ? " images" : " image");
    if (!report.result.pe)
        return "the result is not a PE file, so whether the desktop shows the replaced 16-colour " +
               images + " at " + where + " is not known";
    if (report.shown.empty())
        return "the result has no icon group, so the desktop shows none of the replaced "
               "16-colour " +
               images + " at " + where;
    const auto& shown = report.shown[k];
    if (shown.replaced)
        return std::nullopt;
    std::string text = "the desktop does not show the replaced 16-colour " + images + " at " +
                       where + ": at " + std::string(kind.name) + " it shows ";
    if (shown.image)
        text += "image " + std::to_string(*shown.image + 1) + " of group \"" +
                report.result.groups[*report.result.desktopGroup].name.text() + "\" (" +
                entryText(shown.entry) + ")";
    else
        text += "nothing";
    return text + ", so the new icon will not be seen there";
}

void warnOfUnseenBlocks(VerifyReport& report) {
    for (std::size_t k = 0; k < pe::iconKinds().size(); ++k) {
        std::vector<std::size_t> replaced;
        for (const auto& block : report.blocks)
            if (block.kind == k)
                replaced.push_back(block.offset);
        if (replaced.empty())
            continue;
        std::string where;
        constexpr std::size_t namedOffsets = 8;
        for (std::size_t i = 0; i < replaced.size() && i < namedOffsets; ++i)
            where += (where.empty() ? "" : ", ") + text::hexText(replaced[i]);
        if (replaced.size() > namedOffsets)
            where += " and " + std::to_string(replaced.size() - namedOffsets) + " more";
        if (auto warning = unseenBlocksWarning(report, k, where, replaced.size() != 1))
            report.warnings.push_back(std::move(*warning));
    }
}

} // namespace

bool VerifyReport::onlyImageBlocks() const {
    return originalSize == resultSize && otherRanges == 0;
}

VerifyReport verifyResult(const storage::InputFile& original, const storage::InputFile& result) {
    VerifyReport report;
    report.originalSize = static_cast<std::size_t>(original.size());
    report.resultSize = static_cast<std::size_t>(result.size());
    pe::InputFileSource originalSource(original);
    pe::InputFileSource resultSource(result);
    report.original = mapProgram(originalSource);
    report.result = mapProgram(resultSource);

    Classifier classifier(original, result, report);
    comparePass(original, result, report, classifier);
    const pe::PeHeaders* headers = report.original.headers ? &*report.original.headers : nullptr;
    report.integrity.signature = integrity::judgeSignature(headers, report.runCount != 0);

    report.repainted = repaintedGroups(report.result, classifier.changedResources);
    noteShownImages(report, classifier.changedResources);
    warnOfUnseenBlocks(report);
    return report;
}

} // namespace orvistan::analysis
