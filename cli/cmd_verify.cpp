#include "analysis/verifyreport.h"
#include "commandline.h"
#include "commands.h"
#include "grow/grownreport.h"
#include "pe/iconchoice.h"
#include "programfile.h"
#include "text/numbertext.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>

namespace orvistan::cli {
namespace {

using namespace analysis;

constexpr std::string_view verifyHelp =
    R"(Usage: orvistan-cli verify ORIGINAL RESULT [--json] [--quiet]

Compares RESULT with ORIGINAL: lists the byte ranges that differ and checks that each lies
inside one replaced image block (a 744- or 296-byte block that starts with a 16-colour image
header at the same place in both files), or inside one image of an icon group that is still
the same kind of image (as a repaint leaves it), and that nothing else changed: no section,
no appended data, not the length. A CheckSum field that now holds the result's correct
checksum counts as allowed. Long lists of ranges are cut short with a count of the rest.
Then names the repainted groups, tells which image of the result's own icon group the
desktop shows at 32x32 and 16x16 on a true-colour screen and which image Windows and wine
draw at 16 to 256 pixels, each with whether it was replaced, warns when the desktop does not
show the replaced 16-colour images, and says whether the PE checksum is valid.

A RESULT whose resources grew (as "repaint --grow" writes it, so it is longer than ORIGINAL) is
checked as such: every section, every other resource and the symbol table keep the original's
bytes, the data after the sections has only moved by the growth, and only the repainted group
and its images changed; then an installer's own check, the checksum and a signature that moved
are reported.

  --json   print the verdict as one JSON object for scripts: "status" (ok, failed,
           file-failure), "message" when it is not ok, "grown", "changedBytes", "ranges",
           "warnings" and "checksum" (valid, stale, not-set, not-pe; for a grown result
           valid or stale)
  --quiet  print nothing unless RESULT fails the check

Exit status: 0 when only image blocks changed (or, for a grown result, only the repainted
group), 1 otherwise.
)";

// The text report, when JSON was asked for instead, goes into a string nobody reads.
class TextSilenced {
public:
    explicit TextSilenced(bool on) {
        if (on)
            m_previous = std::cout.rdbuf(m_text.rdbuf());
    }
    ~TextSilenced() {
        if (m_previous != nullptr)
            std::cout.rdbuf(m_previous);
    }
    TextSilenced(const TextSilenced&) = delete;
    TextSilenced& operator=(const TextSilenced&) = delete;

private:
    std::ostringstream m_text;
    std::streambuf* m_previous = nullptr;
};

struct Verdict {
    std::string status = "ok";
    std::string message;
    bool grown = false;
    std::uint64_t changedBytes = 0;
    std::uint64_t ranges = 0;
    std::vector<std::string> warnings;
    std::string checksum;
};

void printJson(const Verdict& verdict, const std::string& originalPath,
               const std::string& resultPath) {
    using json = nlohmann::ordered_json;
    json out;
    out["original"] = originalPath;
    out["result"] = resultPath;
    out["status"] = verdict.status;
    if (!verdict.message.empty())
        out["message"] = verdict.message;
    out["grown"] = verdict.grown;
    out["changedBytes"] = verdict.changedBytes;
    out["ranges"] = verdict.ranges;
    out["warnings"] = verdict.warnings;
    out["checksum"] = verdict.checksum.empty() ? json(nullptr) : json(verdict.checksum);
    std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

const char* checksumName(ChecksumState state) {
    switch (state) {
    case ChecksumState::NotPe:
        return "not-pe";
    case ChecksumState::NotSet:
        return "not-set";
    case ChecksumState::Valid:
        return "valid";
    case ChecksumState::Stale:
        return "stale";
    }
    return "";
}

std::string rangeText(const ByteRange& range) {
    return text::hexText(range.offset) + "-" + text::hexText(range.end() - 1) + " (" +
           std::to_string(range.length) + (range.length == 1 ? " byte)" : " bytes)");
}

// "image 3 (32x32, 32 bits), replaced"
std::string drawnText(const ShownImage& shown) {
    if (!shown.image)
        return "nothing";
    return "image " + std::to_string(*shown.image + 1) + " (" + entryText(shown.entry) + "), " +
           (shown.replaced ? "replaced" : "not replaced");
}

// "0x...-0x... (N bytes in M ranges)" for a stretch of several runs.
std::string spanText(const ChangedRange& changed) {
    return text::hexText(changed.range.offset) + "-" + text::hexText(changed.range.end() - 1) +
           " (" + std::to_string(changed.bytes) + " bytes in " + std::to_string(changed.runs) +
           (changed.runs == 1 ? " range)" : " ranges)");
}

// The text report on standard output; verdict gets what a script needs of it. nullopt for a
// file that could not be read, with the line saying why in verdict.message.
std::optional<int> runVerifyText(const std::string& originalPath, const std::string& resultPath,
                                 Verdict& verdict) {
    std::optional<storage::InputFile> original, result;
    std::optional<VerifyReport> verified;
    try {
        original.emplace(storage::InputFile::open(originalPath));
        result.emplace(storage::InputFile::open(resultPath));
        if (const auto grown = grow::checkGrown(*original, *result)) {
            verdict.grown = true;
            verdict.changedBytes = 0;
            verdict.checksum = !grown->checksumSet    ? "not-set"
                               : grown->checksumValid ? "valid"
                                                      : "stale";
            verdict.warnings = grown->faults;
            if (!grown->ok()) {
                verdict.status = "failed";
                verdict.message = "the grown result differs from the original beyond the "
                                  "repainted group";
            }
            printGrown(*grown, originalPath, resultPath);
            return grown->ok() ? exitSuccess : exitMessage;
        }
        verified = verifyResult(*original, *result);
    } catch (const FileError& error) {
        verdict.message = fileFailureText(error);
        return std::nullopt;
    }
    const VerifyReport& report = *verified;
    verdict.changedBytes = report.changedBytes;
    verdict.ranges = report.runCount;
    verdict.warnings = report.warnings;
    verdict.checksum = checksumName(report.checksum);

    std::cout << "Original: " << printable(originalPath) << " (" << report.originalSize
              << " bytes)\n"
              << "Result:   " << printable(resultPath) << " (" << report.resultSize << " bytes)\n";
    if (report.runCount == 0)
        std::cout << "\nThe files are identical.\n";
    else
        std::cout << "\nDiffering bytes: " << report.changedBytes << " in " << report.runCount
                  << (report.runCount == 1 ? " range\n" : " ranges\n");
    for (const auto& changed : report.ranges) {
        switch (changed.what) {
        case ChangedRange::Kind::ImageBlock:
            // A new image differs from the old one in many short runs: one line per block.
            std::cout << "  " << spanText(changed) << "  inside the "
                      << pe::iconKinds()[changed.kind].name << " image block at "
                      << text::hexText(changed.blockStart) << '\n';
            break;
        case ChangedRange::Kind::ImageData:
            if (!changed.part.empty()) {
                std::cout << "  " << spanText(changed) << "  in " << printable(changed.part)
                          << ", rewritten with the group's run\n";
                break;
            }
            std::cout << "  " << spanText(changed) << "  inside the image at "
                      << text::hexText(changed.blockStart) << ": "
                      << printable(describe(report.original, changed.where, 32)) << '\n';
            break;
        case ChangedRange::Kind::ChecksumField:
            std::cout << "  " << rangeText(changed.range)
                      << "  the CheckSum field, set to the result's checksum\n";
            break;
        case ChangedRange::Kind::InstallerCrc:
            std::cout << "  " << rangeText(changed.range)
                      << "  the NSIS installer's CRC, set to what the result's bytes give\n";
            break;
        case ChangedRange::Kind::Other:
            std::cout << "  " << rangeText(changed.range) << "  NOT inside a replaced image block: "
                      << (changed.range.offset >= report.originalSize
                              ? std::string("past the end of the original")
                              : printable(describe(report.original, changed.where, 32)))
                      << '\n';
            break;
        }
    }
    if (report.rangeCount > report.ranges.size()) {
        const auto more = report.rangeCount - report.ranges.size();
        std::cout << "  ... and " << more << (more == 1 ? " more range" : " more ranges");
        if (report.unlistedOtherRanges > 0)
            std::cout << " (" << report.unlistedOtherRanges
                      << " of them NOT inside a replaced image block)";
        std::cout << '\n';
    }
    if (report.originalSize != report.resultSize)
        std::cout << "Length changed from " << report.originalSize << " to " << report.resultSize
                  << " bytes.\n";

    std::cout << "\nReplaced image blocks:";
    if (report.blocks.empty())
        std::cout << " none";
    std::cout << '\n';
    for (const auto& block : report.blocks) {
        const auto& kind = pe::iconKinds()[block.kind];
        std::cout << "  " << kind.name << " at " << text::hexText(block.offset) << "  "
                  << printable(describe(report.result, block.where, kind.pixels)) << '\n';
    }

    std::cout << "\nRepainted groups:";
    if (report.repainted.empty())
        std::cout << " none";
    std::cout << '\n';
    for (const auto& repainted : report.repainted) {
        const auto& group = report.result.groups[repainted.group];
        std::cout << "  group \"" << printable(group.name.text())
                  << "\": " << repainted.images.size() << " of " << group.entries.size()
                  << " images (";
        for (std::size_t i = 0; i < repainted.images.size(); ++i)
            std::cout << (i == 0 ? "" : ", ") << repainted.images[i] + 1;
        std::cout << ")\n";
    }

    std::cout << "\nDesktop's icon in the result: ";
    if (!report.result.pe) {
        std::cout << "not known, the result is not a PE file\n";
    } else if (!report.result.desktopGroup) {
        std::cout << "none, the result has no icon group\n";
    } else {
        const auto& group = report.result.groups[*report.result.desktopGroup];
        std::cout << "group \"" << printable(group.name.text()) << "\"\n";
        for (const auto& shown : report.shown) {
            std::cout << "  at " << shown.pixels << "x" << shown.pixels << ": ";
            if (!shown.image) {
                std::cout << "no image\n";
                continue;
            }
            std::cout << "image " << *shown.image + 1 << " (" << entryText(shown.entry);
            if (shown.offset)
                std::cout << ", at " << text::hexText(*shown.offset);
            std::cout << "), " << (shown.replaced ? "replaced" : "not replaced") << '\n';
        }
        std::cout << "  drawn at each size:\n";
        for (std::size_t i = 0; i < report.windowsShows.size(); ++i)
            std::cout << "    at " << report.windowsShows[i].pixels << "x"
                      << report.windowsShows[i].pixels << ": Windows "
                      << drawnText(report.windowsShows[i]) << "; wine "
                      << drawnText(report.wineShows[i]) << '\n';
    }
    for (const auto& warning : report.warnings)
        std::cout << "warning: " << printable(warning) << '\n';

    std::cout << "\nChecksum: ";
    switch (report.checksum) {
    case ChecksumState::NotPe:
        std::cout << "none, the result is not a PE file\n";
        break;
    case ChecksumState::NotSet:
        std::cout << "not set (0)\n";
        break;
    case ChecksumState::Valid:
        std::cout << "valid (" << text::hexText(report.storedChecksum) << ")\n";
        break;
    case ChecksumState::Stale:
        std::cout << "not valid: stored " << text::hexText(report.storedChecksum)
                  << ", the bytes give " << text::hexText(report.computedChecksum)
                  << " (write --fix-checksum sets it)\n";
        break;
    }

    const auto& installer = report.context.installer;
    if (installer) {
        std::cout << "NSIS installer integrity check: ";
        if (!installer->enabled)
            std::cout << "turned off by the installer\n";
        else
            std::cout << (installer->resultValid ? "passes"
                                                 : "FAILS: the installer will refuse to start")
                      << (installer->originalValid ? "" : " (it failed in the original too)")
                      << '\n';
    }
    if (report.context.signedOriginal && report.runCount != 0)
        std::cout << "Signature: the original carries an Authenticode signature, which these "
                     "changes make invalid: sign the result again.\n";

    // An installer that no longer passes its own check will not start, whatever else is right.
    const bool startsAsBefore =
        !installer || !installer->enabled || !installer->originalValid || installer->resultValid;
    const bool clean = report.onlyImageBlocks() && startsAsBefore;
    std::cout << "\n"
              << (clean            ? "OK: only image blocks changed."
                  : startsAsBefore ? "FAILED: more than image blocks changed."
                                   : "FAILED: the installer's own check no longer passes.")
              << '\n';
    if (!clean) {
        verdict.status = "failed";
        verdict.message = startsAsBefore ? "more than image blocks changed"
                                         : "the installer's own check no longer passes";
    }
    return clean ? exitSuccess : exitMessage;
}

} // namespace

int runVerify(Arguments args) {
    CommandLine options;
    bool json = false;
    options.app().add_flag("--json", json);
    options.parse(args);
    if (options.help()) {
        std::cout << verifyHelp;
        return exitSuccess;
    }
    options.expectPositionals({"ORIGINAL", "RESULT"});
    const auto& originalPath = options.positionals()[0];
    const auto& resultPath = options.positionals()[1];
    Verdict verdict;
    const auto fileFailure = [&](const std::string& text) {
        if (json) {
            verdict.status = "file-failure";
            verdict.message = text;
            printJson(verdict, originalPath, resultPath);
        }
        complain(text);
        return exitMessage;
    };
    for (const auto* path : {&originalPath, &resultPath})
        if (const auto why = unreadableText(*path))
            return fileFailure(*why);
    std::optional<int> status;
    {
        const TextSilenced silenced(json);
        status = runVerifyText(originalPath, resultPath, verdict);
    }
    if (!status)
        return fileFailure(verdict.message);
    if (json)
        printJson(verdict, originalPath, resultPath);
    return *status;
}

} // namespace orvistan::cli
