/*
 * Turns the command line into one write request, runs it and reports the outcome on standard
 * error. Usage errors are thrown before the program is opened, so a wrong command line never
 * reaches the write. A named label applies to both image kinds and goes straight to the write.
 * With "auto" the program is opened first, labels are chosen from it, and the same opened file is
 * handed to the write, so choice and write can't see different contents. Both routes end in the
 * same reporting function, which yields the exit status.
 */
#include "analysis/autolabels.h"
#include "commandline.h"
#include "commands.h"
#include "lastoperation.h"
#include "programfile.h"
#include "storage/inputfile.h"
#include "transplant/transplant.h"
#include "transplant/writeprogram.h"
#include "usage.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <string>

namespace orvistan::cli {
namespace {

constexpr std::string_view writeHelp =
    R"(Usage: orvistan-cli write ORIGINAL RESULT [--icon32 FILE.ico] [--icon16 FILE.ico]
                         --last-operation LABEL|auto [--fix-checksum]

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
starts; a signed program is written with a warning that it must be signed again.

LABEL is the packer or compiler that produced ORIGINAL (any case): ASPack, Assembly,
C++ and NeoLite replace the first matching image in the file, Delphi and Visual Basic
the last. With "auto", each image kind takes the first or the last match, whichever is an
image of the icon group the desktop shows (see "orvistan-cli scan"); the choice and its
reason go to standard error, and the write is refused when neither is.

--fix-checksum: when ORIGINAL's PE CheckSum is not zero, RESULT gets the checksum of its
new bytes; without it RESULT differs from ORIGINAL only in the replaced images (and an
installer's CRC). It refuses a file that is not a PE program, writing nothing.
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

// Every outcome of a write becomes lines on standard error here: the window's messages word for
// word, then what the user should know about a result that was written.
int report(const ProgramWriteOutcome& outcome, const ProgramWrite& request) {
    // Refusals are printed in full before any return, so a command with two rejected icons shows
    // both messages.
    for (const auto& refusal : outcome.refusals)
        std::cerr << failureText(refusal) << '\n';
    if (outcome.notPe) {
        complain("--fix-checksum: " + request.original +
                 " is not a PE file, so it has no CheckSum to fix; nothing was written");
        return exitMessage;
    }
    // Must precede the notes below, which dereference the written result.
    if (!outcome.succeeded())
        return exitMessage;
    for (const auto& note : notes(*outcome.written))
        complain(note.text);
    return exitSuccess;
}

} // namespace

int runWrite(Arguments args) {
    ProgramWrite request;
    std::string icon32, icon16, labelText;
    CommandLine line;
    // The options write into these local variables during parse, so the variables must stay in
    // scope until then. The option pointers are kept to tell later whether each option was given.
    auto* icon32Option = line.app().add_option("--icon32", icon32);
    auto* icon16Option = line.app().add_option("--icon16", icon16);
    auto* labelOption = line.app().add_option("--last-operation", labelText);
    line.app().add_flag("--fix-checksum", request.fixChecksum);
    line.parse(args);
    if (line.help()) {
        std::cout << writeHelp;
        return exitSuccess;
    }
    line.expectPositionals({"ORIGINAL", "RESULT"});
    request.original = line.positionals()[0];
    request.result = line.positionals()[1];
    // The count is tested, not the string, so an option given with an empty value still counts as
    // given.
    if (icon32Option->count() == 0 && icon16Option->count() == 0)
        throw UsageError("write needs --icon32 FILE.ico, --icon16 FILE.ico or both");
    if (labelOption->count() == 0)
        throw UsageError("write needs --last-operation LABEL, one of: " + lastOperationList());
    const auto label = canonicalLastOperation(labelText);
    // A known label takes precedence; "auto" is considered only when the text matched none.
    const bool automatic = !label && isAutomatic(labelText);
    if (!label && !automatic)
        throw UsageError("unknown last operation '" + labelText +
                         "'; choose one of: " + lastOperationList() + ", or auto");
    // The request's icon stays unset unless its option was given, and later steps read that as
    // "leave this kind alone".
    if (icon32Option->count() != 0)
        request.icon32 = icon32;
    if (icon16Option->count() != 0)
        request.icon16 = icon16;
    std::vector<std::string> inputs;
    // The loop runs over copies of both optionals, and only those that are set join the list. The
    // original is left out on purpose, since the result may replace it.
    for (const auto& icon : {request.icon32, request.icon16})
        if (icon)
            inputs.push_back(*icon);
    refuseResultOverInput(request.result, inputs);

    if (!automatic) {
        // The label is certain to be set here: the check above threw when it was neither a label
        // nor "auto". The same label serves both image kinds.
        request.labels = {std::string(*label), std::string(*label)};
        return report(writeProgram(request), request);
    }
    // The choice and the write read the same opened program, which must be there to be chosen
    // from.
    if (!readable(request.original))
        return exitMessage;
    try {
        const auto original = storage::InputFile::openOrEmpty(request.original);
        // The two flags say which image kinds were asked for, so that a kind without an icon file
        // needs no choice.
        const auto chosen = analysis::chooseAutoLabels(original, request.icon32.has_value(),
                                                       request.icon16.has_value());
        // The reasons quote group names from the program: escaped, they cannot forge a line.
        for (const auto& reason : chosen.reasons)
            complain(printable(reason));
        // The reasons have been printed by now, so the user sees them even when the choice is
        // refused. Nothing has been written at this point.
        if (chosen.refusal) {
            complain(printable(*chosen.refusal));
            return exitMessage;
        }
        request.labels = chosen.labels;
        // Passes the file opened above instead of letting the write open the path again.
        return report(writeProgram(original, request), request);
    } catch (const FileError& error) {
        std::cerr << error.what() << '\n';
        return exitMessage;
    } catch (const std::exception& error) {
        std::cerr << failureText(otherFailure(request.original, error)) << '\n';
        return exitMessage;
    }
}

} // namespace orvistan::cli
