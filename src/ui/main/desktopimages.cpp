#include "ui/main/desktopimages.h"

#include "pe/iconchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconreader.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "storage/fileerror.h"
#include "storage/inputfile.h"

namespace orvistan {
namespace {

void append16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    append16(out, value & 0xFFFF);
    append16(out, value >> 16);
}

// ICONDIR (reserved 0, type 1, one image), its ICONDIRENTRY as the group stores it with the
// image's own length, then the image at offset 6 + 16.
std::vector<std::uint8_t> oneImageIco(const pe::IconDirEntry& entry,
                                      const std::vector<std::uint8_t>& image) {
    constexpr std::uint32_t imageAt = 6 + 16;
    std::vector<std::uint8_t> out;
    out.reserve(imageAt + image.size());
    append16(out, 0);
    append16(out, 1);
    append16(out, 1);
    out.push_back(entry.width);
    out.push_back(entry.height);
    out.push_back(entry.colourCount);
    out.push_back(0);
    append16(out, entry.planes);
    append16(out, entry.bitCount);
    append32(out, static_cast<std::uint32_t>(image.size()));
    append32(out, imageAt);
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

bool startsAsPng(const std::vector<std::uint8_t>& image) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return image.size() >= sizeof signature &&
           std::equal(std::begin(signature), std::end(signature), image.begin());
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
    std::vector<pe::IconCandidate> candidates;
    for (const auto& entry : group.entries)
        candidates.push_back(entry.candidate());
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
                    drawn.png = startsAsPng(*image);
                    drawn.ico = oneImageIco(entry, *image);
                }
            }
        }
        result.images.push_back(std::move(drawn));
    }
    return result;
}

bool drawsDifferently(const DrawnImage& original, const DrawnImage& result) {
    return original.ico != result.ico;
}

} // namespace orvistan
