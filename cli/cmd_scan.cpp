#include "commands.h"
#include "iconkind.h"
#include "modfileaccess.h"
#include "options.h"
#include "search.h"
#include "transplant.h"
#include "usage.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

namespace orvistan::cli {
namespace {

constexpr std::string_view scanHelp = R"(Usage: orvistan-cli scan PROGRAM

Lists the file offsets where a 16-colour 32x32 or 16x16 image header occurs in PROGRAM,
and which of them each last operation would replace.
)";

struct Kind {
    std::string_view name;
    ByteString signature;
    std::int32_t length;
};

std::vector<std::size_t> allPositions(const ByteString& data, const ByteString& signature) {
    std::vector<std::size_t> positions;
    for (std::size_t p = findFirst(data, signature); p != 0; p = findFirst(data, signature, p + 1))
        positions.push_back(p);
    return positions;
}

std::string offsetText(std::size_t position) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%08zx (%zu)", position - 1, position - 1);
    return text;
}

} // namespace

int runScan(Arguments args) {
    const Options options(args, {});
    if (options.help()) {
        std::cout << scanHelp;
        return exitSuccess;
    }
    options.expectPositionals({"PROGRAM"});
    const std::string& path = options.positionals()[0];

    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        complain("cannot read " + path + ": " +
                 std::make_error_code(std::errc::no_such_file_or_directory).message());
        return exitMessage;
    }
    ByteString program;
    try {
        program = modFileAccess::ReadWholeFile(path);
    } catch (const FileError& error) {
        std::cerr << error.what() << '\n';
        return exitMessage;
    }

    const Kind kinds[] = {{"32x32", icoHead32(), icoLength32}, {"16x16", icoHead16(), icoLength16}};
    std::cout << path << ": " << program.size() << " bytes\n";
    for (const auto& kind : kinds) {
        const auto positions = allPositions(program, kind.signature);
        std::cout << "\n"
                  << kind.name << " 16-colour images (" << kind.length
                  << " bytes): " << positions.size() << " found\n";
        for (const auto p : positions) {
            std::cout << "  at " << offsetText(p);
            if (p - 1 + static_cast<std::size_t>(kind.length) > program.size())
                std::cout << "  runs past the end of the file";
            std::cout << '\n';
        }
    }
    std::cout << "\nReplaced by each last operation:\n";
    for (const auto label : lastOperationLabels) {
        std::string line = "  " + std::string(label);
        line.resize(16, ' ');
        for (const auto& kind : kinds) {
            const auto p = GetOffSet(program, label, kind.signature);
            const char* which = choiceFor(label) == BlockChoice::First ? "first" : "last";
            line += std::string(kind.name) + " " +
                    (p == 0 ? std::string("none") : offsetText(p) + " (" + which + ")");
            if (&kind == &kinds[0])
                line.resize(std::max<std::size_t>(line.size() + 2, 60), ' ');
        }
        std::cout << line << '\n';
    }
    return exitSuccess;
}

} // namespace orvistan::cli
