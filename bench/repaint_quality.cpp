// How close a repaint's drawn images come to the picture, on real programs: for each size the
// desktop draws (16, 24, 32, 48, 256), the image Windows' rule picks from the repainted group is
// decoded and compared with the picture brought to that image's size. An image of 8 bits or
// fewer, which leans on its 1-bit mask, is held to a plain conversion of the picture instead: its
// colours cut to the image's count without dithering, opaque where alpha is at least 128.
//
//   orvistan_bench_quality PICTURE PROGRAM...
//
// Prints one line per program and size, and "FAIL" where a limit is passed.
#include "decode/icodecode.h"
#include "pe/directorywriter.h"
#include "pe/iconchoice.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "pe/inputfilesource.h"
#include "pe/peheaders.h"
#include "repaint/repaint.h"
#include "storage/inputfile.h"

#include <QGuiApplication>
#include <QImage>
#include <libimagequant.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace orvistan;

constexpr const auto& sides = repaint::standardSides;
constexpr double limits[] = {10, 10, 8, 8, 8};
constexpr double overPlain = 2;

// Mean error per colour channel (of 255) over the pixels the picture holds opaque.
double meanError(const QImage& image, const repaint::Rgba& picture) {
    const QImage got = image.convertToFormat(QImage::Format_ARGB32);
    if (got.width() != static_cast<int>(picture.width) ||
        got.height() != static_cast<int>(picture.height))
        return 255;
    double sum = 0;
    std::size_t opaque = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::size_t at = picture.at(x, y);
            if (picture.pixels[at + 3] < 128)
                continue;
            const QRgb p = got.pixel(static_cast<int>(x), static_cast<int>(y));
            sum += std::abs(qRed(p) - picture.pixels[at]) +
                   std::abs(qGreen(p) - picture.pixels[at + 1]) +
                   std::abs(qBlue(p) - picture.pixels[at + 2]);
            ++opaque;
        }
    return opaque == 0 ? 0 : sum / (3.0 * static_cast<double>(opaque));
}

// The picture cut to `colours` opaque colours by libimagequant at its most careful, mapped
// without dithering; pixels below half opacity are left out of the palette and the measure.
QImage plainConversion(const repaint::Rgba& picture, int colours) {
    if (colours == 2) {
        // A 1-bit icon is drawn black and white whatever its table holds: the nearest of the two.
        QImage out(static_cast<int>(picture.width), static_cast<int>(picture.height),
                   QImage::Format_ARGB32);
        for (std::uint32_t y = 0; y < picture.height; ++y)
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                const auto* p = picture.pixels.data() + picture.at(x, y);
                const int light = p[0] + p[1] + p[2] >= 3 * 128 ? 255 : 0;
                out.setPixel(static_cast<int>(x), static_cast<int>(y), qRgb(light, light, light));
            }
        return out;
    }
    std::vector<std::uint8_t> opaque = picture.pixels;
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, colours);
    liq_set_speed(attr, 1);
    liq_image* image = liq_image_create_rgba(attr, opaque.data(), static_cast<int>(picture.width),
                                             static_cast<int>(picture.height), 0);
    liq_result* result = nullptr;
    QImage out(static_cast<int>(picture.width), static_cast<int>(picture.height),
               QImage::Format_ARGB32);
    if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
        liq_set_dithering_level(result, 0);
        std::vector<std::uint8_t> indices(std::size_t{picture.width} * picture.height);
        liq_write_remapped_image(result, image, indices.data(), indices.size());
        const liq_palette* palette = liq_get_palette(result);
        for (std::uint32_t y = 0; y < picture.height; ++y)
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                const liq_color c = palette->entries[indices[std::size_t{y} * picture.width + x]];
                out.setPixel(static_cast<int>(x), static_cast<int>(y), qRgb(c.r, c.g, c.b));
            }
        liq_result_destroy(result);
    }
    liq_image_destroy(image);
    liq_attr_destroy(attr);
    return out;
}

// One icon image as an .ico file of one entry, for the decoder.
std::vector<std::uint8_t> icoOf(const pe::IconDirEntry& entry,
                                const std::vector<std::uint8_t>& image) {
    return pe::assembleIcoFile(1, [&](std::size_t) {
        return pe::IcoFileImage{entry.width,  entry.height,   entry.colourCount,
                                entry.planes, entry.bitCount, image};
    });
}

int measure(const std::filesystem::path& picture, const std::filesystem::path& program,
            const repaint::LoadedPictures& loaded) {
    const auto result = std::filesystem::temp_directory_path() /
                        ("orvistan-quality-" + std::to_string(::getpid()) + ".exe");
    repaint::Request request;
    request.original = program;
    request.result = result;
    request.pictures = {picture};
    request.skipUnfitting = true;
    const auto outcome = repaint::repaint(request, loaded, {});
    const std::string name = program.filename().string();
    if (!outcome.written()) {
        std::printf("%-24s not repainted (status %d: %s)\n", name.c_str(),
                    static_cast<int>(outcome.status), outcome.failureReason.c_str());
        return 0;
    }
    const auto file = storage::InputFile::open(result);
    pe::InputFileSource source(file);
    const auto headers = pe::readPeHeaders(source);
    const auto groups = pe::readIconGroups(source, *headers);
    const auto g = pe::desktopGroupIndex(*groups);
    int failures = 0;
    const auto candidates = pe::candidatesOf((*groups)[*g].entries);
    for (std::size_t s = 0; s < std::size(sides); ++s) {
        const auto i = pe::microsoftIconChoice(candidates, sides[s]);
        const auto& entry = (*groups)[*g].entries[*i];
        const auto image = file.read(*entry.imageOffset, entry.imageSize);
        const auto format = pe::probeImage(
            std::span(image).first(std::min(image.size(), pe::imageProbeSize)), entry.imageSize);
        const QImage drawn = decode::decodeIcoFile(icoOf(entry, image));
        const std::uint32_t w = format ? format->width : 0, h = format ? format->height : 0;
        const std::uint32_t depth = format ? (format->png ? 32 : format->bitCount) : 0;
        const auto choice = repaint::chooseSource(loaded.sources, w, h, depth);
        if (!format || drawn.isNull() || !choice) {
            std::printf("%-24s %3upx  cannot be read\n", name.c_str(), sides[s]);
            ++failures;
            continue;
        }
        const auto shown =
            repaint::pictureFor(loaded.sources[choice->source], choice->making, w, h);
        const double ours = meanError(drawn, shown);
        if (depth <= 8) {
            const double plain = meanError(plainConversion(shown, 1 << depth), shown);
            const bool ok = ours <= plain + overPlain;
            failures += ok ? 0 : 1;
            std::printf("%-24s %3upx  %ux%u %2u-bit  error %5.1f  plain %5.1f  %s\n", name.c_str(),
                        sides[s], w, h, depth, ours, plain, ok ? "ok" : "FAIL");
        } else {
            const bool ok = ours <= limits[s];
            failures += ok ? 0 : 1;
            std::printf("%-24s %3upx  %ux%u %s  error %5.1f  limit %4.1f  %s\n", name.c_str(),
                        sides[s], w, h, format->png ? "PNG   " : "32-bit", ours, limits[s],
                        ok ? "ok" : "FAIL");
        }
    }
    std::filesystem::remove(result);
    return failures;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PICTURE PROGRAM...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path picture = argv[1];
    const auto loaded = repaint::loadPictures({picture});
    if (loaded.failure) {
        std::fprintf(stderr, "%s: %s\n", loaded.failure->path.c_str(),
                     loaded.failure->reason.c_str());
        return 1;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i)
        failures += measure(picture, argv[i], loaded);
    std::printf("%d over the limit\n", failures);
    return failures == 0 ? 0 : 1;
}
