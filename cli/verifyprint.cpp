#include "verifyprint.h"

#include "appendedtext.h"
#include "pe/iconchoice.h"
#include "programfile.h"
#include "text/numbertext.h"

namespace orvistan::cli {
namespace {

using analysis::ChangedRange;
using analysis::VerifyReport;

void printCompared(std::ostream& out, const std::string& originalPath, std::uint64_t originalSize,
                   const std::string& resultPath, std::uint64_t resultSize) {
    out << "Original: " << printable(originalPath) << " (" << originalSize << " bytes)\n"
        << "Result:   " << printable(resultPath) << " (" << resultSize << " bytes)\n";
}

void printVerdict(std::ostream& out, const std::optional<std::string>& failure,
                  std::string_view passed) {
    out << '\n' << (failure ? "FAILED: " + *failure + "." : std::string(passed)) << '\n';
}

std::string rangeText(const analysis::ByteRange& range) {
    return text::hexText(range.offset) + "-" + text::hexText(range.end() - 1) + " (" +
           text::bytesText(range.length) + ")";
}

// "0x...-0x... (N bytes in M ranges)" for a stretch of several runs.
std::string spanText(const ChangedRange& changed) {
    return text::hexText(changed.range.offset) + "-" + text::hexText(changed.range.end() - 1) +
           " (" + std::to_string(changed.bytes) + " bytes in " + std::to_string(changed.runs) +
           (changed.runs == 1 ? " range)" : " ranges)");
}

// "image 3 (32x32, 32 bits), replaced"
std::string drawnText(const analysis::ShownImage& shown) {
    if (!shown.image)
        return "nothing";
    return "image " + std::to_string(*shown.image + 1) + " (" + analysis::entryText(shown.entry) +
           "), " + (shown.replaced ? "replaced" : "not replaced");
}

// What one listed stretch is, after its offsets.
std::string changedText(const VerifyReport& report, const ChangedRange& changed) {
    switch (changed.what) {
    case ChangedRange::Kind::ImageBlock:
        // A new image differs from the old one in many short runs: one line per block.
        return spanText(changed) + "  inside the " +
               std::string(pe::iconKinds()[changed.kind].name) + " image block at " +
               text::hexText(changed.blockStart);
    case ChangedRange::Kind::ImageData:
        if (!changed.part.empty())
            return spanText(changed) + "  in " + printable(changed.part) +
                   ", rewritten with the group's run";
        return spanText(changed) + "  inside the image at " + text::hexText(changed.blockStart) +
               ": " + printable(analysis::describe(report.original, changed.where, 32));
    case ChangedRange::Kind::ChecksumField:
        return rangeText(changed.range) + "  the CheckSum field, set to the result's checksum";
    case ChangedRange::Kind::InstallerCrc:
        return rangeText(changed.range) +
               "  the NSIS installer's CRC, set to what the result's bytes give";
    case ChangedRange::Kind::Other:
        break;
    }
    return rangeText(changed.range) + "  NOT inside a replaced image block: " +
           (changed.range.offset >= report.originalSize
                ? std::string("past the end of the original")
                : printable(analysis::describe(report.original, changed.where, 32)));
}

void printRanges(std::ostream& out, const VerifyReport& report) {
    if (report.runCount == 0)
        out << "\nThe files are identical.\n";
    else
        out << "\nDiffering bytes: " << report.changedBytes << " in " << report.runCount
            << (report.runCount == 1 ? " range\n" : " ranges\n");
    for (const auto& changed : report.ranges)
        out << "  " << changedText(report, changed) << '\n';
    if (report.rangeCount > report.ranges.size()) {
        const auto more = report.rangeCount - report.ranges.size();
        out << "  ... and " << more << (more == 1 ? " more range" : " more ranges");
        if (report.unlistedOtherRanges > 0)
            out << " (" << report.unlistedOtherRanges
                << " of them NOT inside a replaced image block)";
        out << '\n';
    }
    if (report.originalSize != report.resultSize)
        out << "Length changed from " << report.originalSize << " to " << report.resultSize
            << " bytes.\n";
}

void printReplaced(std::ostream& out, const VerifyReport& report) {
    out << "\nReplaced image blocks:" << (report.blocks.empty() ? " none" : "") << '\n';
    for (const auto& block : report.blocks) {
        const auto& kind = pe::iconKinds()[block.kind];
        out << "  " << kind.name << " at " << text::hexText(block.offset) << "  "
            << printable(analysis::describe(report.result, block.where, kind.pixels)) << '\n';
    }
    out << "\nRepainted groups:" << (report.repainted.empty() ? " none" : "") << '\n';
    for (const auto& repainted : report.repainted) {
        const auto& group = report.result.groups[repainted.group];
        out << "  group \"" << printable(group.name.text()) << "\": " << repainted.images.size()
            << " of " << group.entries.size() << " images (";
        for (std::size_t i = 0; i < repainted.images.size(); ++i)
            out << (i == 0 ? "" : ", ") << repainted.images[i] + 1;
        out << ")\n";
    }
}

void printDesktop(std::ostream& out, const VerifyReport& report) {
    out << "\nDesktop's icon in the result: ";
    if (!report.result.pe) {
        out << "not known, the result is not a PE file\n";
        return;
    }
    if (!report.result.desktopGroup) {
        out << "none, the result has no icon group\n";
        return;
    }
    const auto& group = report.result.groups[*report.result.desktopGroup];
    out << "group \"" << printable(group.name.text()) << "\"\n";
    for (const auto& shown : report.shown) {
        out << "  at " << shown.pixels << "x" << shown.pixels << ": ";
        if (!shown.image) {
            out << "no image\n";
            continue;
        }
        out << "image " << *shown.image + 1 << " (" << analysis::entryText(shown.entry);
        if (shown.offset)
            out << ", at " << text::hexText(*shown.offset);
        out << "), " << (shown.replaced ? "replaced" : "not replaced") << '\n';
    }
    out << "  drawn at each size:\n";
    for (std::size_t i = 0; i < report.windowsShows.size(); ++i)
        out << "    at " << report.windowsShows[i].pixels << "x" << report.windowsShows[i].pixels
            << ": Windows " << drawnText(report.windowsShows[i]) << "; wine "
            << drawnText(report.wineShows[i]) << '\n';
}

void printGrowth(std::ostream& out, const grow::GrownReport& report) {
    out << "The result is the original grown by " << text::bytesText(report.growth()) << ": ";
    if (report.placement == grow::Placement::InPlace)
        out << "resource section " << printable(report.section) << " grew in place from "
            << text::bytesText(report.oldRawSize) << " to " << text::bytesText(report.newRawSize)
            << ".\n";
    else
        out << "a new section " << printable(report.section) << " of "
            << text::bytesText(report.newRawSize) << " was added for the resources.\n";
    out << "Sections compared byte for byte at their place: " << report.sectionsCompared << '\n';
    const std::uint64_t moved = report.growth();
    if (report.appended.empty()) {
        out << "Data after the sections: none\n";
    } else {
        out << "Data after the sections, moved by " << text::bytesText(moved) << ":\n";
        for (const auto& part : report.appended)
            out << "  " << printable(partText(part)) << ", " << text::bytesText(part.length)
                << " at " << text::hexText(part.offset) << " -> "
                << text::hexText(part.offset + moved) << '\n';
    }
    out << "Symbol table: "
        << (report.symbolTable ? "compared at its pointer" : "none in the original") << '\n';
    out << "Resources: " << report.resourcesCompared << " kept byte for byte; group \""
        << printable(report.group) << "\" " << (report.groupCreated ? "made" : "repainted")
        << " with " << report.newImages << " new images";
    if (report.droppedImages > 0)
        out << ", " << report.droppedImages
            << (report.droppedImages == 1 ? " old image" : " old images") << " no longer listed";
    out << '\n';
}

// The CheckSum, then an installer's own check and a signature when there is one.
void printIntegrity(std::ostream& out, const integrity::IntegrityFacts& facts) {
    using State = integrity::ChecksumFacts::State;
    const auto& checksum = facts.checksum;
    out << "Checksum: ";
    switch (checksum.state) {
    case State::NotPe:
        out << "none, the result is not a PE file\n";
        break;
    case State::NotSet:
        out << "not set (0)\n";
        break;
    case State::Valid:
        out << "valid (" << text::hexText(checksum.stored) << ")\n";
        break;
    case State::Stale:
        out << "not valid: stored " << text::hexText(checksum.stored) << ", the bytes give "
            << text::hexText(checksum.computed) << " (write --fix-checksum sets it)\n";
        break;
    }
    if (const auto& installer = facts.installer) {
        out << "NSIS installer integrity check: ";
        if (!installer->enabled)
            out << "turned off by the installer\n";
        else
            out << (installer->resultPasses ? "passes"
                                            : "FAILS: the installer will refuse to start")
                << (installer->originalPasses ? "" : " (it failed in the original too)") << '\n';
    }
    if (facts.signature.broken)
        out << "Signature: the original carries an Authenticode signature, which these changes "
               "make invalid: sign the result again.\n";
}

} // namespace

std::optional<std::string> verifyFailure(const VerifyReport& report) {
    if (!report.startsAsBefore())
        return "the installer's own check no longer passes";
    if (!report.onlyImageBlocks())
        return "more than image blocks changed";
    return std::nullopt;
}

std::optional<std::string> grownFailure(const grow::GrownReport& report) {
    if (report.ok())
        return std::nullopt;
    return "the grown result differs from the original beyond the repainted group";
}

void printVerify(std::ostream& out, const VerifyReport& report, const std::string& originalPath,
                 const std::string& resultPath) {
    printCompared(out, originalPath, report.originalSize, resultPath, report.resultSize);
    printRanges(out, report);
    printReplaced(out, report);
    printDesktop(out, report);
    for (const auto& warning : report.warnings)
        out << "warning: " << printable(warning) << '\n';
    out << '\n';
    printIntegrity(out, report.integrity);
    printVerdict(out, verifyFailure(report), "OK: only image blocks changed.");
}

void printGrown(std::ostream& out, const grow::GrownReport& report, const std::string& originalPath,
                const std::string& resultPath) {
    printCompared(out, originalPath, report.originalLength, resultPath, report.resultLength);
    out << '\n';
    printGrowth(out, report);
    printIntegrity(out, report.integrity);
    for (const auto& fault : report.faults)
        out << "FAULT: " << printable(fault) << '\n';
    printVerdict(out, grownFailure(report),
                 "OK: only the repainted group and its images changed; the rest is the "
                 "original's bytes, moved by the growth where it follows it.");
}

} // namespace orvistan::cli
