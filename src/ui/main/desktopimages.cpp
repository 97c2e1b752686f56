#include "ui/main/desktopimages.h"

#include "pe/directorywriter.h"
#include "pe/iconchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/iconreader.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "storage/fileerror.h"
#include "storage/inputfile.h"

namespace orvistan::ui {
namespace {

// An .ico file of the one image, its ICONDIRENTRY as the group stores it with the image's own
// length.
std::vector<std::uint8_t> oneImageIco(const pe::IconDirEntry& entry,
                                      const std::vector<std::uint8_t>& image) {
    return pe::assembleIcoFile(1, [&](std::size_t) {
        return pe::IcoFileImage{entry.width,  entry.height,   entry.colourCount,
                                entry.planes, entry.bitCount, image};
    });
}

} // namespace

DesktopImages desktopImages(const std::filesystem::path& program) {
    DesktopImages result;
    if (program.empty()) {
        result.problem = DesktopImages::Problem::NoPath;
        return result;
    }
    std::optional<storage::InputFile> file;
    try {
        file.emplace(storage::InputFile::open(program));
    } catch (const FileError& error) {
        result.problem = DesktopImages::Problem::Unreadable;
        result.reason = error.what();
        return result;
    }
    pe::InputFileSource source(*file);
    const auto headers = pe::readPeHeaders(source);
    if (!headers) {
        result.problem = DesktopImages::Problem::NotAProgram;
        return result;
    }
    const auto groups = pe::readIconGroups(source, *headers);
    if (!groups) {
        result.problem = DesktopImages::Problem::NotAProgram;
        return result;
    }
    const auto shown = pe::desktopGroupIndex(*groups);
    if (!shown || (*groups)[*shown].entries.empty()) {
        result.problem = DesktopImages::Problem::NoIcon;
        return result;
    }
    const pe::IconGroup& group = (*groups)[*shown];
    result.group = group.name.text();
    const auto candidates = pe::candidatesOf(group.entries);
    for (const std::uint32_t size : previewSizes) {
        DrawnImage drawn;
        drawn.size = size;
        if (const auto chosen = pe::microsoftIconChoice(candidates, size)) {
            const pe::IconDirEntry& entry = group.entries[*chosen];
            drawn.width = candidates[*chosen].width;
            drawn.height = candidates[*chosen].height;
            drawn.depth = candidates[*chosen].depth;
            if (entry.imageOffset && entry.imageSize <= pe::maxIcoFileBytes) {
                if (auto image = source.fetch(*entry.imageOffset, entry.imageSize)) {
                    drawn.png = pe::startsAsPng(*image);
                    drawn.ico = oneImageIco(entry, *image);
                }
            }
        }
        result.images.push_back(std::move(drawn));
    }
    return result;
}

bool drawsDifferently(const DrawnImage& original, const DrawnImage& result) {
    // The directory fields are part of the bytes, so equal pixels under a different entry count as
    // a change; two empty images count as equal.
    return original.ico != result.ico;
}

bool drawsTheSame(const DesktopImages& before, const DesktopImages& after) {
    if (before.problem != DesktopImages::Problem::None ||
        after.problem != DesktopImages::Problem::None ||
        before.images.size() != after.images.size())
        return false;
    for (std::size_t i = 0; i < before.images.size(); ++i)
        if (drawsDifferently(before.images[i], after.images[i]))
            return false;
    return true;
}

} // namespace orvistan::ui
