#include "cliwindowstate.h"
#include "commands.h"
#include "lastoperation.h"
#include "options.h"
#include "usage.h"
#include "writecommand.h"

#include <fstream>
#include <iostream>

namespace orvistan::cli {
namespace {

constexpr std::string_view writeHelp =
    R"(Usage: orvistan-cli write ORIGINAL RESULT [--icon32 FILE.ico] [--icon16 FILE.ico]
                         --last-operation LABEL

Writes RESULT: ORIGINAL with its 16-colour 32x32 image replaced by the first such image
of --icon32, and its 16-colour 16x16 image by the first such image of --icon16. With
both, one result carries both images. RESULT may be ORIGINAL itself.

LABEL is the packer or compiler that produced ORIGINAL (any case): ASPack, Assembly,
C++ and NeoLite replace the first matching image in the file, Delphi and Visual Basic
the last.
)";

// An icon file opens with its directory header: reserved 0, type 1, at least one entry. Only
// that is asked here, like a picture that loads; the image itself is looked for by the write.
bool looksLikeIconFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[6] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return false;
    const auto u16 = [&](int at) { return header[at] | header[at + 1] << 8; };
    return u16(0) == 0 && u16(2) == 1 && u16(4) >= 1;
}

} // namespace

int runWrite(Arguments args) {
    const Options options(args, {"--icon32", "--icon16", "--last-operation"});
    if (options.help()) {
        std::cout << writeHelp;
        return exitSuccess;
    }
    options.expectPositionals({"ORIGINAL", "RESULT"});
    const auto icon32 = options.value("--icon32");
    const auto icon16 = options.value("--icon16");
    if (!icon32 && !icon16)
        throw UsageError("write needs --icon32 FILE.ico, --icon16 FILE.ico or both");
    const auto labelText = options.value("--last-operation");
    if (!labelText)
        throw UsageError("write needs --last-operation LABEL, one of: " + lastOperationList());
    const auto label = canonicalLastOperation(*labelText);
    if (!label)
        throw UsageError("unknown last operation '" + *labelText +
                         "'; choose one of: " + lastOperationList());

    CliWindowState window;
    window.original = options.positionals()[0];
    window.result = options.positionals()[1];
    window.label = std::string(*label);
    if (icon32) {
        window.replace32 = true;
        window.icon32 = *icon32;
        if (!looksLikeIconFile(*icon32))
            window.slot32 = PictureKind::None;
    }
    if (icon16) {
        window.replace16 = true;
        window.icon16 = *icon16;
        if (!looksLikeIconFile(*icon16))
            window.slot16 = PictureKind::None;
    }

    StderrMessages messages;
    const auto outcome = WriteFile(window, messages);
    return outcome.succeeded() && messages.shown == 0 ? exitSuccess : exitMessage;
}

} // namespace orvistan::cli
