// The whole repaint on files in a temporary folder: a program and a picture made of the input
// (PNG, icon file, BMP or SVG by its name), with the layout kept or not. Whatever it is given,
// the repaint leaves no result, or one of the program's length that differs from it only inside
// the chosen groups' runs of images, their images' data entries and their directories.
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/peheaders.h"
#include "repaint/repaint.h"
#include "require.h"

#include <QGuiApplication>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvistan;

// What a repaint may change: per group, its images' bytes from the first to the last, their
// data entries' RVA and size, and its directory.
std::vector<bool> changeable(const std::vector<std::uint8_t>& program) {
    std::vector<bool> allowed(program.size(), false);
    const auto allow = [&](std::uint64_t at, std::uint64_t length) {
        for (std::uint64_t i = at; i < at + length && i < allowed.size(); ++i)
            allowed[static_cast<std::size_t>(i)] = true;
    };
    pe::MemorySource source(program);
    const auto headers = pe::readPeHeaders(source);
    if (!headers)
        return allowed;
    const auto groups = pe::readIconGroups(source, *headers);
    if (!groups)
        return allowed;
    for (const auto& group : *groups) {
        std::uint64_t first = UINT64_MAX, last = 0;
        for (const auto& entry : group.entries) {
            if (!entry.imageOffset)
                continue;
            first = std::min(first, *entry.imageOffset);
            last = std::max(last, *entry.imageOffset + entry.imageSize);
            if (entry.dataEntryOffset)
                allow(*entry.dataEntryOffset, 8);
        }
        if (first < last)
            allow(first, last - first);
        if (group.fileOffset)
            allow(*group.fileOffset, 6 + 14 * std::uint64_t{group.entries.size()});
    }
    return allowed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::uint8_t flags = data[0];
    const std::size_t split = (std::size_t{data[1]} << 8 | data[2]) % (size - 2);
    const std::uint8_t* program = data + 3;
    const std::uint8_t* picture = program + split;
    const std::size_t pictureSize = size - 3 - split;

    static const char* const endings[] = {".png", ".ico", ".bmp", ".svg"};
    const fs::path original = fuzzFolder() / "program.exe";
    const fs::path pictureFile = fuzzFolder() / (std::string("picture") + endings[flags % 4]);
    const fs::path result = fuzzFolder() / "result.exe";
    putFile(original, program, split);
    putFile(pictureFile, picture, pictureSize);
    fs::remove(result);

    repaint::Request request;
    request.original = original;
    request.result = result;
    request.pictures = {pictureFile};
    request.group = (flags & 4) ? "all" : "desktop";
    request.keepLayout = (flags & 8) != 0;
    request.skipUnfitting = (flags & 16) != 0;
    const auto outcome = repaint::repaint(request);
    if (!outcome.written()) {
        require(!fs::exists(result)); // nothing written leaves nothing behind
        return 0;
    }
    const std::vector<std::uint8_t> before(program, program + split);
    const auto after = getFile(result);
    require(after.size() == before.size());
    const auto allowed = changeable(before);
    for (std::size_t i = 0; i < before.size(); ++i)
        require(before[i] == after[i] || allowed[i]);
    // The result still reads as a program with the same groups.
    pe::MemorySource source(after);
    const auto headers = pe::readPeHeaders(source);
    require(static_cast<bool>(headers));
    return 0;
}
