/*
 * Lists the icons of a program or .ico file and, when asked, saves one of them as a PNG or an .ico
 * file. runIcons settles the command line and checks the output path before it opens the program,
 * then listAndSave prints the list and passes to writeIco or writePng, which both end in save. A
 * wrong command line throws UsageError; later failures are told through complain and give
 * exitMessage.
 */
#include "commandline.h"
#include "commands.h"
#include "pe/iconreader.h"
#include "pe/inputfilesource.h"
#include "programfile.h"
#include "storage/modfileaccess.h"
#include "usage.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "decode/icondecode.h"
#include "repaint/pngencode.h"

namespace orvistan::cli {
namespace {

constexpr std::string_view iconsHelp =
    R"(Usage: orvistan-cli icons PROGRAM [--png N OUT.png | --ico N OUT.ico] [--quiet]

Lists the icons of PROGRAM (a Windows program or DLL, or an .ico file) as the icon browser shows
them: first "N icons", then one line per icon with its index (from 0), its group's name or
number ("-" for an .ico file) and the image that stands for it (the one the desktop takes for a
32x32 icon: the closest size not above 32, then 32 bits, else the deepest below), e.g.
"0 MAINICON 32x32, 8 bpp" or "1 #2 256x256, 32 bpp, png".

  --png N OUT.png   also write icon N (from 0) to OUT.png
  --ico N OUT.ico   also write icon N (from 0) to OUT.ico with every image of its group, byte
                    for byte, so that the program's own icon can be kept
  --quiet           print no list, only what went wrong

N counts from 0, as the list does, and as every number typed on orvistan-cli's command line.
)";

std::string imageText(const pe::IconImageInfo& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
           std::to_string(image.bitCount) + " bpp" + (image.png ? ", png" : "");
}

// from_chars takes no sign and no leading space for an unsigned value, so "-1" and " 1" fail. For
// "12x" it reads 12 and stops at the x, which the test of end refuses. A number too large for
// size_t comes back as an error, not as a wrapped value.
std::size_t iconNumber(const std::string& option, const std::string& text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError(option + " needs an icon number (from 0), not '" + text + "'");
    return value;
}

// Replaces out safely with bytes and says what the replace could not keep; false after saying
// why it could not write.
bool save(const std::string& out, const ByteString& bytes) {
    // A FileError ends here as a message and false, so the callers turn it into an exit status
    // without a handler of their own.
    try {
        for (const auto& note : modFileAccess::WriteWholeFile(out, bytes).notes)
            complain(printable(note));
        return true;
    } catch (const FileError& error) {
        complain(fileFailureText(error));
        return false;
    }
}

// An icon is saved over anything but a program: the program named first on the line, or any
// other, is what a slip in the order of PROGRAM and OUT would otherwise destroy.
bool outIsNoProgram(const std::string& out, const std::string& program) {
    // This test comes first because PROGRAM may be an .ico file, which the look at the first two
    // bytes below would let through.
    if (sameFile(out, program)) {
        complain("cannot write " + printable(out) + ": it is the program the icon is read from");
        return false;
    }
    // With an error_code the test does not throw; a path that cannot be examined counts as no
    // regular file and is left to the save.
    std::error_code error;
    if (!std::filesystem::is_regular_file(out, error))
        return true; // nothing there yet, or what the save itself refuses
    std::ifstream existing(out, std::ios::binary);
    char head[2] = {};
    // A file that cannot be opened or holds fewer than two bytes fails the read and so does not
    // count as a program. One that starts with MZ is refused.
    if (existing.read(head, 2) && head[0] == 'M' && head[1] == 'Z') {
        complain("cannot write " + printable(out) +
                 ": it holds a Windows program, and an icon is never saved over one");
        return false;
    }
    return true;
}

// index counts from 0, so with 3 icons 2 is the last one accepted and 3 is refused; with no icons
// every index is refused.
bool knownIcon(const std::string& path, std::size_t index, std::size_t count) {
    if (index < count)
        return true;
    complain(printable(path) + ": there is no icon " + std::to_string(index) + " (it has " +
             std::to_string(count) + ")");
    return false;
}

int writeIco(pe::ByteSource& source, const std::string& path, std::size_t index, std::size_t count,
             const std::string& out) {
    if (!knownIcon(path, index, count))
        return exitMessage;
    // The group is built whole in memory before save is called, so an unreadable icon leaves the
    // output path untouched.
    const auto ico = pe::groupAsIcoFile(source, index);
    if (!ico) {
        complain(printable(path) + ": icon " + std::to_string(index) + " cannot be read");
        return exitMessage;
    }
    return save(out, ByteString(ico->begin(), ico->end())) ? exitSuccess : exitMessage;
}

int writePng(pe::ByteSource& source, const std::string& path, std::size_t index, std::size_t count,
             const std::string& out) {
    if (!knownIcon(path, index, count))
        return exitMessage;
    // The chosen icon is first wrapped as an .ico file in memory, because the decoder takes that
    // format. When wrapping fails, an empty Decoded stands in and the test of ico below reports
    // the failure before ok() is asked.
    const auto ico = pe::iconAsIcoFile(source, index);
    const auto decoded = ico ? decode::decodeFirstIcoImage(*ico) : decode::Decoded{};
    if (!ico || !decoded.ok()) {
        complain(printable(path) + ": icon " + std::to_string(index) + " cannot be decoded");
        return exitMessage;
    }
    // Encoded in memory first, so that a failed encoding or a full disk never leaves a cut or
    // empty file in place of the old one.
    const auto png = repaint::losslessPng(decoded.image, repaint::Effort::Best);
    if (!png) {
        complain("cannot encode icon " + std::to_string(index) + " as PNG");
        return exitMessage;
    }
    const auto bytes = png->bytes();
    return save(out, ByteString(bytes.begin(), bytes.end())) ? exitSuccess : exitMessage;
}

int listAndSave(pe::ByteSource& source, const std::string& path,
                const std::optional<std::string>& png, const std::optional<std::string>& ico,
                std::size_t index, const std::vector<std::string>& positionals) {
    // No listing at all means the input is neither kind of file and ends the run. A listing with
    // damage is complained of, and the run goes on to print its count.
    const auto listing = pe::readIconListing(source);
    if (!listing) {
        complain(printable(path) + ": not a program or icon file");
        return exitMessage;
    }
    if (listing->damage)
        complain(printable(path) + ": " + pe::describe(*listing->damage) +
                 "; no icons can be read");

    std::cout << listing->icons.size() << " icons\n";
    for (std::size_t i = 0; i < listing->icons.size(); ++i) {
        const auto& icon = listing->icons[i];
        std::cout << i << ' ' << (icon.group.empty() ? "-" : printable(icon.group)) << ' '
                  << imageText(icon.chosen) << '\n';
    }
    // Flushed so that the list is out before a save writes messages to standard error, which would
    // otherwise show up ahead of it on a shared terminal.
    std::cout.flush();
    // positionals[1] is touched only with --ico or --png, the two cases in which runIcons expects
    // an output name.
    if (ico)
        return writeIco(source, path, index, listing->icons.size(), positionals[1]);
    if (png)
        return writePng(source, path, index, listing->icons.size(), positionals[1]);
    return exitSuccess;
}

} // namespace

int runIcons(Arguments args) {
    CommandLine options;
    // Both are kept as text, so that iconNumber words the error for a bad number and an option
    // that was not given stays distinct from "0".
    std::optional<std::string> png, ico;
    options.app().add_option("--png", png);
    options.app().add_option("--ico", ico);
    options.parse(args);
    if (options.help()) {
        std::cout << iconsHelp;
        return exitSuccess;
    }
    if (png && ico)
        throw UsageError("--png and --ico cannot be given together");
    if (png)
        options.expectPositionals({"PROGRAM", "OUT.png"});
    else if (ico)
        options.expectPositionals({"PROGRAM", "OUT.ico"});
    else
        options.expectPositionals({"PROGRAM"});
    // The 0 is only a filler: without --png or --ico the index is not used.
    const std::size_t index = png ? iconNumber("--png", *png) : ico ? iconNumber("--ico", *ico) : 0;
    const std::string& path = options.positionals()[0];

    // Done before the program is opened, so a refused output path costs no reading and prints no
    // list.
    if ((png || ico) && !outIsNoProgram(options.positionals()[1], path))
        return exitMessage;
    const auto program = openProgram(path);
    if (!program)
        return exitMessage;
    // Reading goes on while the icons are listed and extracted, so a FileError can still come
    // after a successful open.
    try {
        pe::InputFileSource source(*program);
        return listAndSave(source, path, png, ico, index, options.positionals());
    } catch (const FileError& error) {
        complain(fileFailureText(error));
        return exitMessage;
    }
}

} // namespace orvistan::cli
