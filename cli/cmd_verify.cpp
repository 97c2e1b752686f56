#include "analysis/verifyreport.h"
#include "commandline.h"
#include "commands.h"
#include "grow/grownreport.h"
#include "programfile.h"
#include "usage.h"
#include "verifyjson.h"
#include "verifyprint.h"

#include <iostream>
#include <optional>

namespace orvistan::cli {
namespace {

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

// The text report on standard output when printText, else only the verdict a script needs of
// it. nullopt for a file that could not be read, with the line saying why in verdict.message.
std::optional<int> runVerifyText(const std::string& originalPath, const std::string& resultPath,
                                 bool printText, Verdict& verdict) {
    try {
        const auto original = storage::InputFile::open(originalPath);
        const auto result = storage::InputFile::open(resultPath);
        if (const auto grown = grow::checkGrown(original, result)) {
            verdict = verdictOf(*grown);
            if (printText)
                printGrown(std::cout, *grown, originalPath, resultPath);
        } else {
            const auto report = analysis::verifyResult(original, result);
            verdict = verdictOf(report);
            if (printText)
                printVerify(std::cout, report, originalPath, resultPath);
        }
    } catch (const FileError& error) {
        verdict.message = fileFailureText(error);
        return std::nullopt;
    }
    return verdict.status == "ok" ? exitSuccess : exitMessage;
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
    const auto status = runVerifyText(originalPath, resultPath, !json, verdict);
    if (!status)
        return fileFailure(verdict.message);
    if (json)
        printJson(verdict, originalPath, resultPath);
    return *status;
}

} // namespace orvistan::cli
