#include "commands.h"
#include "programfile.h"
#include "usage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace orvistan::cli;

struct Command {
    std::string_view name;
    int (*run)(Arguments);
};

constexpr std::array commands = {
    Command{"write", runWrite}, Command{"scan", runScan},       Command{"verify", runVerify},
    Command{"icons", runIcons}, Command{"repaint", runRepaint},
};

constexpr std::string_view help = R"(Usage: orvistan-cli COMMAND [ARGUMENTS]

Gives a Windows program (.exe) a new icon. write finds its 16-colour 32x32 and 16x16
icon images by their header and overwrites them in place, byte for byte, with the images
from .ico files; repaint makes every image of its icon anew from any picture, in the bytes the icon
already takes, or with --grow in resources that grow. Everything else keeps its bytes.

Commands:
  write ORIGINAL RESULT [--icon32 FILE.ico] [--icon16 FILE.ico]
        [--last-operation LABEL|auto] [--fix-checksum] [--json]
      Write RESULT: ORIGINAL with its 32x32 and/or 16x16 image replaced by the first
      image of that kind in the given .ico file(s). At least one icon is needed.
      Every input is checked first; all changes land in one safe replace, or none.
      RESULT may name ORIGINAL itself. The last operation is auto unless given. When the
      desktop draws the icon from other images, a warning says so and names repaint.
  scan PROGRAM [--json]
      List where 16-colour 32x32 and 16x16 images start in PROGRAM, where each lies
      (which icon group, other resources, appended data), and which one each last
      operation would replace.
  verify ORIGINAL RESULT [--json]
      Check that RESULT differs from ORIGINAL only inside replaced or repainted images (or,
      for a result whose resources grew, only in the repainted group), tell which images
      the desktop draws at each size, and whether the PE checksum (and an installer's own
      check) is valid.
  icons PROGRAM [--png N OUT.png] [--ico N OUT.ico]
      List the icons of PROGRAM (or of an .ico file) as the icon browser shows them,
      one line each, numbered from 0; --png writes icon N as a PNG image, --ico its whole
      group as an .ico file.
  repaint ORIGINAL RESULT PICTURE... [--group desktop|all|NAME] [--skip-unfitting]
          [--keep-layout] [--dry-run] [--json] [--fix-checksum]
          [--grow [--move-appended-data]]
      Write RESULT: every image of the desktop's icon group (or the named ones) made
      anew from the pictures (.png, .svg, .ico, .bmp...), sharing out the group's bytes
      where they do not fit one by one (--keep-layout keeps every size and depth). When
      the group cannot give every standard size (16, 24, 32, 48, 256) in full colour, or
      there is none, it says what --grow would add; --grow adds them, and the file grows.

Every command also takes:
  -q, --quiet    print nothing unless the command fails (JSON asked for still goes out)
  -h, --help     show the command's own help

Numbers typed on the command line count from 0 (icons' N, as icons lists them).

Last operations (the packer or compiler that produced the program, any case):
  ASPack, Assembly, C++, NeoLite   replace the first matching image in the file
  Delphi, Visual Basic             replace the last matching image in the file
  auto                             the first or the last, whichever is the desktop's icon

--fix-checksum (write, repaint): give RESULT the checksum of its new bytes when ORIGINAL's
PE CheckSum is set. --json (write, verify, scan, repaint): print the outcome as one JSON
object for scripts; in that of write, verify and repaint, "status" and "message" say how
it went.

Options:
  -h, --help     show this help and exit
  -V, --version  show the version and exit

Exit status: 0 on success, 1 when a message was shown, 2 for a usage error.
Messages go to standard error.
)";

// The status once the report is out: what --quiet held back is shown, and a report cut short by
// a full disk or a closed pipe is no success, whatever the command found.
int reported(int status) {
    endQuiet(status);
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
}

// Runs command with the arguments after its name; every failure ends in a message and a status,
// never in an abort.
int runCommand(const Command& command, std::span<const std::string_view> args) {
    // What --quiet held back is shown once the status is known.
    const auto ended = [](int status) {
        endQuiet(status);
        return status;
    };
    try {
        return reported(command.run(args.subspan(1)));
    } catch (const UsageError& error) {
        complain(error.what());
        ended(exitUsage);
        std::cerr << "Try 'orvistan-cli --help' for more information.\n";
        return exitUsage;
    } catch (const std::bad_alloc&) {
        const auto file = std::find_if(args.begin() + 1, args.end(),
                                       [](std::string_view arg) { return !arg.starts_with('-'); });
        complain("not enough memory to " + std::string(command.name) + " " +
                 (file == args.end() ? std::string("this file") : printable(*file)));
        return ended(exitMessage);
    } catch (const std::exception& error) {
        complain(error.what());
        return ended(exitMessage);
    }
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Reports end their lines with LF on every system, so a script reads the same JSON and text.
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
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
    for (const auto& command : commands)
        if (command.name == first)
            return runCommand(command, args);
    complain("unknown command '" + std::string(first) + "'");
    std::cerr << "Try 'orvistan-cli --help' for more information.\n";
    return exitUsage;
}
