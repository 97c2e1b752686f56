#include "analysis/pechecksum.h"
#include "analysis/scanreport.h"
#include "cliwindowstate.h"
#include "commands.h"
#include "lastoperation.h"
#include "options.h"
#include "pe/peheaders.h"
#include "programfile.h"
#include "storage/modfileaccess.h"
#include "transplant/writecommand.h"
#include "usage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <system_error>

namespace orvistan::cli {
namespace {

constexpr std::string_view writeHelp =
    R"(Usage: orvistan-cli write ORIGINAL RESULT [--icon32 FILE.ico] [--icon16 FILE.ico]
                         --last-operation LABEL|auto [--fix-checksum]

Writes RESULT: ORIGINAL with its 16-colour 32x32 image replaced by the first such image
of --icon32, and its 16-colour 16x16 image by the first such image of --icon16. With
both, one result carries both images. RESULT may be ORIGINAL itself.

LABEL is the packer or compiler that produced ORIGINAL (any case): ASPack, Assembly,
C++ and NeoLite replace the first matching image in the file, Delphi and Visual Basic
the last. With "auto", each image kind takes the first or the last match, whichever is an
image of the icon group the desktop shows (see "orvistan-cli scan"); the choice and its
reason go to standard error, and the write is refused when neither is.

--fix-checksum: when ORIGINAL's PE CheckSum is not zero, RESULT gets the checksum of its
new bytes; without it RESULT differs from ORIGINAL only in the replaced images.
)";

bool isAutomatic(std::string_view text) {
    return text.size() == 4 && std::equal(text.begin(), text.end(), "auto", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

std::string_view choiceName(BlockChoice choice) {
    return choice == BlockChoice::First ? "first" : "last";
}

// The label --last-operation auto settles on for each kind written, or nullopt after saying on
// standard error why it cannot settle.
struct AutoLabels {
    std::string label32, label16;
};

std::optional<AutoLabels> chooseLabels(const std::string& original, bool want32, bool want16) {
    const auto program = readProgram(original);
    if (!program)
        return std::nullopt;
    const auto report = analysis::scanProgram(*program);
    AutoLabels labels;
    for (std::size_t k = 0; k < 2; ++k) {
        if (!(k == 0 ? want32 : want16))
            continue;
        const auto& kind = analysis::imageKinds()[k];
        const auto choice = analysis::chooseAutomatically(report, k);
        if (choice.choice == BlockChoice::None) {
            complain("--last-operation auto cannot choose for the " + std::string(kind.name) +
                     " image of " + original + ": " + choice.reason +
                     "; give a last operation by name");
            return std::nullopt;
        }
        const auto label = std::string(analysis::labelFor(choice.choice));
        complain("--last-operation auto: " + std::string(kind.name) + " uses \"" + label +
                 "\" (the " + std::string(choiceName(choice.choice)) + " match): " + choice.reason);
        const auto& hits = report.kinds[k].hits;
        const auto& chosen =
            choice.choice == BlockChoice::First ? hits.front().location : hits.back().location;
        if (!chosen.shown)
            complain("warning: the desktop shows another " + std::string(kind.name) +
                     " image of its icon group, so the new one will not be seen there");
        (k == 0 ? labels.label32 : labels.label16) = label;
    }
    return labels;
}

// The original's stored CheckSum, read before the write because RESULT may be ORIGINAL. Only
// the headers are read: the program may be hundreds of megabytes.
std::optional<std::uint32_t> storedChecksum(const std::string& original) {
    std::error_code ignored; // the write that follows reports a file it cannot read
    const auto source = pe::FileSource::open(original, ignored);
    if (!source)
        return std::nullopt;
    const auto headers = pe::readPeHeaders(*source);
    if (!headers)
        return std::nullopt;
    return headers->checkSum;
}

// Recomputes RESULT's CheckSum in place; false after a message when that fails.
bool fixChecksum(const std::string& result) {
    try {
        auto bytes = modFileAccess::ReadWholeFile(result);
        const auto map = analysis::mapProgram(bytes);
        if (!map.pe || !map.checksumOffset || *map.checksumOffset > bytes.size() ||
            bytes.size() - *map.checksumOffset < 4) {
            complain("--fix-checksum: " + result + " is not a PE file; its checksum is unchanged");
            return false;
        }
        const auto value = analysis::peChecksum(bytes, *map.checksumOffset);
        for (std::size_t i = 0; i < 4; ++i)
            bytes[*map.checksumOffset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        modFileAccess::WriteWholeFile(result, bytes);
        complain("--fix-checksum: CheckSum of " + result + " set to " + analysis::hexText(value));
        return true;
    } catch (const FileError& error) {
        std::cerr << error.what() << '\n';
        return false;
    }
}

// An icon file opens with its directory header: reserved 0, type 1, at least one entry. Only
// that is asked here, like a picture that loads; the image itself is looked for by the write.
bool looksLikeIconFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The slot's message alone would not say why; name the file and the reason first.
        complain("cannot read " + path + ": " + std::generic_category().message(errno));
        return false;
    }
    unsigned char header[6] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header))
        return false;
    const auto u16 = [&](int at) { return header[at] | header[at + 1] << 8; };
    return u16(0) == 0 && u16(2) == 1 && u16(4) >= 1;
}

} // namespace

int runWrite(Arguments args) {
    const Options options(args, {"--icon32", "--icon16", "--last-operation"}, {"--fix-checksum"});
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
    const bool automatic = !label && isAutomatic(*labelText);
    if (!label && !automatic)
        throw UsageError("unknown last operation '" + *labelText +
                         "'; choose one of: " + lastOperationList() + ", or auto");

    CliWindowState window;
    window.original = options.positionals()[0];
    window.result = options.positionals()[1];
    if (label)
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

    const auto checksum =
        options.flag("--fix-checksum") ? storedChecksum(window.original) : std::nullopt;
    StderrMessages messages;
    bool succeeded = false;
    if (!automatic) {
        succeeded = WriteFile(window, messages).succeeded();
    } else {
        const auto labels = chooseLabels(window.original, icon32.has_value(), icon16.has_value());
        if (!labels)
            return exitMessage;
        if (!icon32 || !icon16 || labels->label32 == labels->label16) {
            window.label = icon32 ? labels->label32 : labels->label16;
            succeeded = WriteFile(window, messages).succeeded();
        } else {
            // The kinds want different ends of the file: two single-kind writes, the second
            // into the first one's result exactly when that one was written.
            CliWindowState first = window;
            first.replace16 = false;
            first.label = labels->label32;
            const bool wrote32 = WriteFile(first, messages).succeeded();
            CliWindowState second = window;
            second.replace32 = false;
            second.label = labels->label16;
            if (wrote32)
                second.original = window.result;
            succeeded = WriteFile(second, messages).succeeded() && wrote32;
        }
    }
    if (!succeeded || messages.shown != 0)
        return exitMessage;
    if (checksum) {
        if (*checksum == 0) {
            complain("--fix-checksum: the CheckSum of " + window.original +
                     " is 0 (not set), so the result's is left at 0");
        } else if (!fixChecksum(window.result)) {
            return exitMessage;
        }
    }
    return exitSuccess;
}

} // namespace orvistan::cli
