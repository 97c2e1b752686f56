#include "commands.h"
#include "programfile.h"
#include "usage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using namespace orvistan::cli;

struct Command {
    std::string_view name;
    int (*run)(Arguments);
};

constexpr std::array commands = {
    Command{"write", runWrite},     Command{"scan", runScan},
    Command{"verify", runVerify},   Command{"icons", runIcons},
    Command{"repaint", runRepaint},
};

constexpr std::string_view help = R"(Usage: orvistan-cli COMMAND [ARGUMENTS]

Gives a Windows program (.exe) a new icon: its 16-colour 32x32 and 16x16 icon images
are found by their header and overwritten in place, byte for byte, with the images
from .ico files. The result keeps the program's length and layout.

Commands:
  write ORIGINAL RESULT [--icon32 FILE.ico] [--icon16 FILE.ico] --last-operation LABEL
        [--fix-checksum]
      Write RESULT: ORIGINAL with its 32x32 and/or 16x16 image replaced by the first
      image of that kind in the given .ico file(s). At least one icon is needed.
      Every input is checked first; all changes land in one safe replace, or none.
      RESULT may name ORIGINAL itself.
  scan PROGRAM [--json]
      List where 16-colour 32x32 and 16x16 images start in PROGRAM, where each lies
      (which icon group, other resources, appended data), and which one each last
      operation would replace.
  verify ORIGINAL RESULT
      Check that RESULT differs from ORIGINAL only inside replaced or repainted images,
      tell which images the desktop draws at each size, and whether the PE checksum
      (and an installer's own check) is valid.
  icons PROGRAM [--png N OUT.png] [--ico N OUT.ico]
      List the icons of PROGRAM (or of an .ico file) as the icon browser shows them,
      one line each; --png writes icon N (from 0) as a PNG image, --ico its whole
      group as an .ico file.
  repaint ORIGINAL RESULT PICTURE... [--group desktop|all|NAME] [--skip-unfitting]
          [--dry-run] [--json]
      Write RESULT: every image of the desktop's icon group (or the named ones) made
      anew from the pictures (.png, .svg, .ico, .bmp...), each in exactly its own bytes.

Last operations (the packer or compiler that produced the program, any case):
  ASPack, Assembly, C++, NeoLite   replace the first matching image in the file
  Delphi, Visual Basic             replace the last matching image in the file
  auto                             the first or the last, whichever is the desktop's icon

Options:
  -h, --help     show this help and exit
  -V, --version  show the version and exit

Exit status: 0 on success, 1 when a message was shown, 2 for a usage error.
Messages go to standard error.
)";

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << help;
        return exitUsage;
    }
    const auto first = args.front();
    if (first == "-h" || first == "--help" || first == "help") {
        std::cout << help;
        return exitSuccess;
    }
    if (first == "-V" || first == "--version") {
        std::cout << "orvistan-cli " ORVISTAN_VERSION "\n";
        return exitSuccess;
    }
    for (const auto& command : commands) {
        if (command.name != first)
            continue;
        try {
            const int status = command.run(Arguments(args).subspan(1));
            // A report cut short by a full disk or a closed pipe is no success, whatever the
            // command found.
            std::cout.flush();
            errno = 0;
            const bool flushed = std::fflush(stdout) == 0;
            if ((!flushed || std::ferror(stdout) != 0 || !std::cout) && status == exitSuccess) {
                const int error = errno;
                complain("cannot write standard output: " +
                         (error != 0 ? std::error_code(error, std::generic_category()).message()
                                     : std::string("it was cut short")));
                return exitMessage;
            }
            return status;
        } catch (const UsageError& error) {
            complain(error.what());
            std::cerr << "Try 'orvistan-cli --help' for more information.\n";
            return exitUsage;
        } catch (const std::bad_alloc&) {
            // Every failure ends in a message and status 1, never in an abort.
            const auto file = std::find_if(args.begin() + 1, args.end(), [](std::string_view arg) {
                return !arg.starts_with('-');
            });
            complain("not enough memory to " + std::string(first) + " " +
                     (file == args.end() ? std::string("this file") : printable(*file)));
            return exitMessage;
        } catch (const std::exception& error) {
            complain(error.what());
            return exitMessage;
        }
    }
    complain("unknown command '" + std::string(first) + "'");
    std::cerr << "Try 'orvistan-cli --help' for more information.\n";
    return exitUsage;
}
