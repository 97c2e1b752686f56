#include "analysis/autolabels.h"
#include "commandline.h"
#include "commands.h"
#include "lastoperation.h"
#include "pe/iconchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconkind.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "programfile.h"
#include "repaint/repaint.h"
#include "storage/inputfile.h"
#include "transplant/transplant.h"
#include "transplant/writeprogram.h"
#include "usage.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>

namespace orvistan::cli {
namespace {

constexpr std::string_view writeHelp =
    R"(Usage: orvistan-cli write ORIGINAL RESULT [--icon32 FILE.ico] [--icon16 FILE.ico]
                         [--last-operation LABEL|auto] [--fix-checksum] [--json] [--quiet]

Writes RESULT: ORIGINAL with its 16-colour 32x32 image replaced by the first such image
of --icon32, and its 16-colour 16x16 image by the first such image of --icon16. With
both, one result carries both images. RESULT may be ORIGINAL itself, never an icon file or
another picture.

Every input is checked before anything is written, and all changes of the command land in
RESULT with one safe replace, or none: a message for either kind leaves RESULT as it was.
An icon file is judged as the window's picture slot would hold it: a bitmap or other picture
gives "Invalid icon file. 32x32x16 icons only." (or 16x16x16), a file without the 16-colour
image "Invalid icon file.".

An NSIS installer whose own integrity check passes gets its CRC recomputed, so it still
starts; a signed program is written with a warning that it must be signed again. When the
desktop draws the program's icon from other images (32-bit or PNG ones, as most programs now
carry), a warning says that the result looks unchanged there and names "orvistan-cli repaint",
which makes every size anew.

--last-operation LABEL is the packer or compiler that produced ORIGINAL (any case): ASPack,
Assembly, C++ and NeoLite replace the first matching image in the file, Delphi and Visual
Basic the last. Without it, or with "auto", each image kind takes the first or the last
match, whichever is an image of the icon group the desktop shows (see "orvistan-cli scan");
the choice and its reason go to standard error, and the write is refused when neither is.

--fix-checksum: when ORIGINAL's PE CheckSum is not zero, RESULT gets the checksum of its
new bytes; without it RESULT differs from ORIGINAL only in the replaced images (and an
installer's CRC). It refuses a file that is not a PE program, writing nothing.

--json: print the outcome as one JSON object on standard output, for scripts: "status"
(written, refused, not-pe, file-failure), "written", "message" when something went wrong,
the labels used, the offsets the images went to (from 0), "notes" and "warnings". Messages
still go to standard error.
--quiet: print nothing unless the write fails.
)";

// The length test must come first: std::equal takes its length from the text, so "au" would match
// and a longer text could read beyond the literal. Only the text is lowered, as the literal
// already is: "AUTO" and "Auto" both match.
bool isAutomatic(std::string_view text) {
    return text.size() == 4 && std::equal(text.begin(), text.end(), "auto", [](char a, char b) {
               // The cast is needed because std::tolower is undefined for negative values, which a
               // plain char above 0x7f may have.
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Whether any image the desktop draws of RESULT's icon, at the sizes people see it, holds one of
// the replaced blocks; nullopt when RESULT has no icon the desktop shows.
std::optional<bool> desktopDrawsReplaced(const std::string& path,
                                         const std::vector<std::uint64_t>& offsets) {
    try {
        const auto file = storage::InputFile::open(path);
        pe::InputFileSource source(file);
        const auto headers = pe::readPeHeaders(source);
        if (!headers)
            return std::nullopt;
        const auto groups = pe::readIconGroups(source, *headers);
        if (!groups)
            return std::nullopt;
        const auto shown = pe::desktopGroupIndex(*groups);
        if (!shown || (*groups)[*shown].entries.empty())
            return std::nullopt;
        const auto& group = (*groups)[*shown];
        const auto candidates = pe::candidatesOf(group.entries);
        for (const std::uint32_t side : repaint::standardSides) {
            const auto chosen = pe::microsoftIconChoice(candidates, side);
            if (!chosen || !group.entries[*chosen].imageOffset)
                continue;
            const std::uint64_t start = *group.entries[*chosen].imageOffset;
            const std::uint64_t length = group.entries[*chosen].imageSize;
            for (const std::uint64_t offset : offsets)
                if (offset >= start && offset - start < length)
                    return true;
        }
        return false;
    } catch (const std::exception&) {
        return std::nullopt; // the result was written; what it shows is only a warning
    }
}

std::vector<std::string> warningsFor(const transplant::ProgramWriteOutcome& outcome,
                                     const transplant::ProgramWrite& request) {
    std::vector<std::string> warnings;
    if (desktopDrawsReplaced(request.result, outcome.written->offsets) == false)
        warnings.push_back("the desktop draws the icon of " + printable(request.result) +
                           " from other images than the replaced 16-colour ones, so it looks "
                           "as before; \"orvistan-cli repaint " +
                           printable(request.original) + " " + printable(request.result) +
                           " PICTURE\" makes every size anew");
    return warnings;
}

const char* statusName(const transplant::ProgramWriteOutcome& outcome) {
    if (outcome.notPe)
        return "not-pe";
    if (outcome.succeeded())
        return "written";
    for (const auto& step : outcome.refusals)
        if (step.status != transplant::StepStatus::Refused)
            return "file-failure";
    return "refused";
}

struct Report {
    const char* status = "written";
    std::string message;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;
    std::vector<std::uint64_t> offsets;
};

void printJson(const Report& report, const transplant::ProgramWrite& request) {
    using json = nlohmann::ordered_json;
    json out;
    out["original"] = request.original;
    out["result"] = request.result;
    out["status"] = report.status;
    out["written"] = std::string_view(report.status) == "written";
    if (!report.message.empty())
        out["message"] = report.message;
    const auto label = [&](std::size_t kind) {
        return request.labels[kind].empty() ? json(nullptr) : json(request.labels[kind]);
    };
    out["labels"] = {{"32x32", label(0)}, {"16x16", label(1)}};
    out["offsets"] = report.offsets;
    out["notes"] = report.notes;
    out["warnings"] = report.warnings;
    std::cout << out.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

// Every outcome of a write becomes lines on standard error here: the window's messages word for
// word, then what the user should know about a result that was written.
int report(const transplant::ProgramWriteOutcome& outcome, const transplant::ProgramWrite& request,
           bool json) {
    Report said;
    said.status = statusName(outcome);
    for (const auto& refusal : outcome.refusals)
        said.message += (said.message.empty() ? "" : "\n") + transplant::failureText(refusal);
    if (outcome.notPe)
        said.message = "--fix-checksum: " + request.original +
                       " is not a PE file, so it has no CheckSum to fix; nothing was written";
    if (outcome.succeeded()) {
        for (const auto& note : notes(*outcome.written))
            said.notes.push_back(note.text);
        said.warnings = warningsFor(outcome, request);
        said.offsets = outcome.written->offsets;
    }
    if (json)
        printJson(said, request);
    if (outcome.notPe) {
        complain(said.message);
        return exitMessage;
    }
    if (!outcome.succeeded()) {
        if (!said.message.empty())
            std::cerr << said.message << '\n';
        return exitMessage;
    }
    for (const auto& note : said.notes)
        complain(note);
    for (const auto& warning : said.warnings)
        complain("warning: " + warning);
    return exitSuccess;
}

// What --json says of a write stopped before any outcome.
void printStopped(const char* status, const std::string& message,
                  const transplant::ProgramWrite& request, bool json) {
    if (!json)
        return;
    Report said;
    said.status = status;
    said.message = message;
    printJson(said, request);
}

// A failure before any outcome, for --json as for the terminal.
int failed(const std::string& message, const transplant::ProgramWrite& request, bool json,
           const char* status = "file-failure") {
    printStopped(status, message, request, json);
    std::cerr << message << '\n';
    return exitMessage;
}

// The automatic choice in words: the flag is the command line's, so the hint is too.
std::vector<std::string> choiceLines(const analysis::AutoLabels& chosen) {
    std::vector<std::string> lines;
    for (const auto& kind : chosen.chosen) {
        const std::string name(pe::iconKinds()[kind.kind].name);
        lines.push_back("--last-operation auto: " + name + " uses \"" + kind.label + "\" (the " +
                        (kind.first ? "first" : "last") + " match): " + kind.reason);
        if (!kind.shown)
            lines.push_back("warning: the desktop shows another " + name +
                            " image of its icon group, so the new one will not be seen there");
    }
    return lines;
}

std::string noChoiceText(const analysis::NoChoice& refusal, const storage::InputFile& program) {
    return "--last-operation auto cannot choose for the " +
           std::string(pe::iconKinds()[refusal.kind].name) + " image of " +
           program.path().string() + ": " + refusal.reason + "; give a last operation by name";
}

// What the options ask for: the request, and the label's text as typed.
struct WriteOptions {
    transplant::ProgramWrite request;
    std::optional<std::string_view> label; // nullopt for auto
    bool json = false;
};

// Reads the options; nullopt when only the help was asked for (and printed). Throws UsageError.
std::optional<WriteOptions> writeOptions(Arguments args) {
    WriteOptions options;
    transplant::ProgramWrite& request = options.request;
    std::string icon32, icon16, labelText = "auto";
    CommandLine line;
    auto* icon32Option = line.app().add_option("--icon32", icon32);
    auto* icon16Option = line.app().add_option("--icon16", icon16);
    line.app().add_option("--last-operation", labelText);
    line.app().add_flag("--fix-checksum", request.fixChecksum);
    line.app().add_flag("--json", options.json);
    line.parse(args);
    if (line.help()) {
        std::cout << writeHelp;
        return std::nullopt;
    }
    line.expectPositionals({"ORIGINAL", "RESULT"});
    request.original = line.positionals()[0];
    request.result = line.positionals()[1];
    if (icon32Option->count() == 0 && icon16Option->count() == 0)
        throw UsageError("write needs --icon32 FILE.ico, --icon16 FILE.ico or both");
    options.label = canonicalLastOperation(labelText);
    if (!options.label && !isAutomatic(labelText))
        throw UsageError("unknown last operation '" + labelText +
                         "'; choose one of: " + lastOperationList() + ", or auto");
    if (icon32Option->count() != 0)
        request.icon32 = icon32;
    if (icon16Option->count() != 0)
        request.icon16 = icon16;
    std::vector<std::string> inputs;
    for (const auto& icon : {request.icon32, request.icon16})
        if (icon)
            inputs.push_back(*icon);
    refuseResultOverInput(request.result, inputs);
    return options;
}

// A write whose labels the program's icon group chooses.
int writeAutomatic(transplant::ProgramWrite& request, bool json) {
    // The choice and the write read the same opened program, which must be there to be chosen
    // from.
    if (const auto why = unreadableText(request.original)) {
        if (json)
            return failed(*why, request, json);
        complain(*why);
        return exitMessage;
    }
    try {
        const auto original = storage::InputFile::openOrEmpty(request.original);
        const auto chosen = analysis::chooseAutoLabels(original, request.icon32.has_value(),
                                                       request.icon16.has_value());
        // The reasons quote group names from the program: escaped, they cannot forge a line.
        for (const auto& line : choiceLines(chosen))
            complain(printable(line));
        if (chosen.refusal) {
            const std::string message = printable(noChoiceText(*chosen.refusal, original));
            printStopped("refused", message, request, json);
            complain(message);
            return exitMessage;
        }
        request.labels = chosen.labels;
        return report(transplant::writeProgram(original, request), request, json);
    } catch (const FileError& error) {
        return failed(error.what(), request, json);
    } catch (const std::exception& error) {
        return failed(transplant::failureText(transplant::otherFailure(request.original, error)),
                      request, json, "failed");
    }
}

} // namespace

int runWrite(Arguments args) {
    auto options = writeOptions(args);
    if (!options)
        return exitSuccess;
    transplant::ProgramWrite& request = options->request;
    if (!options->label)
        return writeAutomatic(request, options->json);
    request.labels = {std::string(*options->label), std::string(*options->label)};
    return report(transplant::writeProgram(request), request, options->json);
}

} // namespace orvistan::cli
