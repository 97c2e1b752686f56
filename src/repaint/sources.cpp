/*
 * Turns picture files into Source records and brings a chosen one to a slot's pixel size.
 * loadPictures takes the paths in order; loadOne reads the bytes, and loadBytes sorts them into
 * drawing, icon file or raster before a Drawing or a DrawSession decodes them. One Budget runs
 * through the whole call, so pixels used by one picture are no longer open to the next.
 * chooseSource then answers with an index and a Making, and pictureFor needs that same pair,
 * because the Making decides which part of the Source it reads. Both scalers sum premultiplied
 * channels and go back to straight RGBA at the end.
 */
#include "repaint/sources.h"

#include "decode/drawclient.h"
#include "decode/picturebytes.h"
#include "decode/picturelimits.h"
#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"
#include "repaint/drawing.h"
#include "storage/fileerror.h"
#include "storage/inputfile.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace orvistan::repaint {
namespace {

// Pixels that the pictures still to be decoded may take together.
struct Budget {
    std::uint64_t pixelsLeft = decode::limits::mostPixels;

    // The subtraction is unsigned, so it is capped at what is left: spending 150 with 100 left
    // gives 0, where a plain subtraction would wrap to a huge allowance.
    void spend(std::uint64_t pixels) { pixelsLeft -= std::min(pixels, pixelsLeft); }
};

// The images of an icon file: what the drawing process decoded of each, beside the image's own
// bytes and header, read here, for a copy of an image that fits its slot as it is.
std::optional<PictureFailure> loadIco(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes,
                                      const std::vector<pe::IconDirEntry>& entries,
                                      std::vector<Source>& sources, Budget& budget) {
    // Checked before the session opens, so an overlong directory costs no decoding.
    if (entries.size() > decode::limits::mostIcoImages)
        return PictureFailure{path, "the icon file lists " + std::to_string(entries.size()) +
                                        " images, more than any icon file holds"};
    auto decoded = decode::DrawSession::open(bytes, budget.pixelsLeft);
    if (!decoded.failure.empty())
        return PictureFailure{path, decoded.failure};
    // Frames and directory entries are paired by index below, so their counts must agree before
    // decoded.frames[i] is read.
    if (decoded.kind != decode::protocol::Kind::IconFile || decoded.frames.size() != entries.size())
        return PictureFailure{path, "the drawing process answered with damaged data"};
    const pe::ByteReader reader(bytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // An entry without an offset and one whose range leaves the file both end as nullopt here
        // and share one message.
        const auto image =
            entry.imageOffset
                ? reader.bytes(static_cast<std::size_t>(*entry.imageOffset), entry.imageSize)
                : std::nullopt;
        const std::string which = "image " + std::to_string(i + 1) + " of the icon file";
        if (!image || image->empty())
            return PictureFailure{path, which + " lies outside the file"};
        // The header check that decides what verify accepts decides what may be copied.
        const auto format = pe::probeImage(
            image->first(std::min(image->size(), pe::imageProbeSize)),
            static_cast<std::uint32_t>(std::min<std::size_t>(image->size(), UINT32_MAX)));
        if (!format)
            return PictureFailure{path, which + " has a header no icon image has"};
        // One bad image fails the whole file; the images before it are already in sources, and
        // loadPictures clears them.
        auto& frame = decoded.frames[i];
        if (!frame.failure.empty())
            return PictureFailure{path, which + ": " + frame.failure};
        if (decode::drawsNothing(frame.image))
            return PictureFailure{path, which + " draws nothing: every pixel is transparent"};
        budget.spend(std::uint64_t{frame.image.width} * frame.image.height);
        Source source;
        source.path = path;
        source.icoImage = i;
        source.image = std::move(frame.image);
        // The span points into the buffer loadOne owns, which is gone once it returns, so the
        // Source takes its own copy.
        source.icoBytes.assign(image->begin(), image->end());
        // A PNG counts as 32 bits whatever its header says. chooseSource ranks images of equal
        // size by this number.
        source.icoBitCount = format->png ? 32u : format->bitCount;
        sources.push_back(std::move(source));
    }
    return std::nullopt;
}

std::optional<PictureFailure> loadBytes(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> bytes,
                                        std::vector<Source>& sources, Budget& budget) {
    if (bytes.empty())
        return PictureFailure{path, "the file is empty"};
    // The order of the tests matters: drawings first, then icon directories, and what neither
    // recognises goes to the drawing process, which must answer with exactly one raster frame.
    if (decode::looksLikeDrawing(bytes)) {
        auto opened = Drawing::open(bytes, budget.pixelsLeft);
        if (!opened.drawing)
            return PictureFailure{path, opened.failure};
        // Raster pictures inside a drawing count against the same budget as pictures given on
        // their own.
        budget.spend(opened.drawing->embeddedPixels());
        Source source;
        source.path = path;
        source.drawing = std::move(opened.drawing);
        sources.push_back(std::move(source));
        return std::nullopt;
    }

    pe::MemorySource memory(bytes);
    if (const auto entries = pe::readIcoDirectory(memory))
        return loadIco(path, bytes, *entries, sources, budget);

    auto decoded = decode::DrawSession::open(bytes, budget.pixelsLeft);
    if (!decoded.failure.empty())
        return PictureFailure{path, decoded.failure};
    if (decoded.kind != decode::protocol::Kind::Raster || decoded.frames.size() != 1)
        return PictureFailure{path, "the drawing process answered with damaged data"};
    Rgba& image = decoded.frames.front().image;
    if (decode::drawsNothing(image))
        return PictureFailure{path, "it draws nothing: every pixel is transparent"};
    budget.spend(std::uint64_t{image.width} * image.height);
    Source source;
    source.path = path;
    source.image = std::move(image);
    sources.push_back(std::move(source));
    return std::nullopt;
}

// The inner try turns file errors into the system's message. The outer one also spans loadBytes,
// so running out of memory while decoding is reported against this picture instead of ending the
// program.
std::optional<PictureFailure> loadOne(const std::filesystem::path& path,
                                      std::vector<Source>& sources, Budget& budget) {
    try {
        std::vector<std::uint8_t> bytes;
        try {
            // The storage room's reader refuses FIFOs, devices and folders before reading.
            const auto file = storage::InputFile::open(path);
            // Asked before readAll, so an oversized file is never brought into memory. The shift
            // by 20 turns bytes into MiB for the message.
            if (file.size() > decode::limits::largestFile)
                return PictureFailure{path, "it is larger than " +
                                                std::to_string(decode::limits::largestFile >> 20) +
                                                " MiB, the most a picture may take"};
            bytes = file.readAll();
        } catch (const FileError& error) {
            return PictureFailure{path, error.code().message()};
        }
        return loadBytes(path, bytes, sources, budget);
    } catch (const std::bad_alloc&) {
        return PictureFailure{path, "there is not enough memory to read it"};
    }
}

// The factor that fits a w x h source into width x height, keeping its proportions.
double fitFactor(const Source& source, std::uint32_t width, std::uint32_t height) {
    // The smaller ratio wins, so neither side overruns: 100 x 50 into 32 x 32 gives min(0.32,
    // 0.64) = 0.32.
    return std::min(static_cast<double>(width) / source.width(),
                    static_cast<double>(height) / source.height());
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Rounds each scaled side and keeps it between 1 and the limit. 100 x 50 into 32 x 32 becomes 32 x
// 16; 300 x 2 into 16 x 16 would round its height of 0.11 to 0, and the clamp makes it 1.
Size fitted(const Source& source, std::uint32_t width, std::uint32_t height) {
    const double factor = fitFactor(source, width, height);
    const auto side = [factor](int length, std::uint32_t limit) {
        const auto scaled = static_cast<long>(std::lround(length * factor));
        return static_cast<std::uint32_t>(std::clamp<long>(scaled, 1, static_cast<long>(limit)));
    };
    return {side(source.width(), width), side(source.height(), height)};
}

// Places the picture in the middle of a fully transparent canvas. A 32 x 16 picture on 32 x 32
// starts at row 8; with an odd number of spare pixels, the extra one falls to the right or the
// bottom.
Rgba centred(Rgba picture, std::uint32_t width, std::uint32_t height) {
    if (picture.width == width && picture.height == height)
        return picture;
    Rgba canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.pixels.assign(std::size_t{width} * height * 4, 0);
    const std::uint32_t left = (width - std::min(width, picture.width)) / 2;
    const std::uint32_t top = (height - std::min(height, picture.height)) / 2;
    // Together with the loop's bound on top + y, this keeps the copy inside the canvas even for a
    // picture larger than it.
    const std::uint32_t columns = std::min(picture.width, width - left);
    for (std::uint32_t y = 0; y < picture.height && top + y < height; ++y)
        std::copy_n(picture.pixels.begin() + static_cast<long>(picture.at(0, y)), columns * 4,
                    canvas.pixels.begin() + static_cast<long>(canvas.at(left, top + y)));
    return canvas;
}

// Weights of the source pixels that each of `to` new pixels covers along one axis of `from`.
struct Span {
    // weights[k] belongs to source pixel first + k.
    std::uint32_t first = 0;
    std::vector<double> weights;
};

// Each span's weights add up to 1 but for rounding. From 3 pixels to 2 the step is 1.5: new pixel
// 0 covers 0 to 1.5 and weighs source pixels 0 and 1 at 2/3 and 1/3; new pixel 1 covers 1.5 to 3
// and weighs pixels 1 and 2 at 1/3 and 2/3.
std::vector<Span> coverage(std::uint32_t from, std::uint32_t to) {
    std::vector<Span> spans(to);
    const double step = static_cast<double>(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
        const double begin = i * step, end = (i + 1) * step;
        auto& span = spans[i];
        span.first = static_cast<std::uint32_t>(std::floor(begin));
        // An end on a whole number leaves out the pixel that begins there. The cap at from - 1
        // holds when rounding pushes end slightly past the source, which would otherwise make
        // areaAverage read beyond the image.
        const auto last =
            std::min<long>(static_cast<long>(from) - 1, static_cast<long>(std::ceil(end)) - 1);
        for (long s = span.first; s <= last; ++s) {
            const double covered = std::min<double>(end, static_cast<double>(s + 1)) -
                                   std::max<double>(begin, static_cast<double>(s));
            span.weights.push_back(std::max(0.0, covered) / step);
        }
    }
    return spans;
}

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Four premultiplied channels (alpha, then the colours times alpha / 255) back to straight RGBA.
void putStraight(std::uint8_t* to, const double* premultiplied) {
    // Dividing by the unrounded alpha restores the full colour: opaque red averaged half and half
    // with a transparent pixel sums to alpha 127.5 and red 127.5, and comes out as red 255 at
    // alpha 128.
    const double alpha = premultiplied[0];
    to[3] = channel(alpha);
    // An alpha that rounds to 0 gets black, which also keeps a sum of exactly 0 out of the
    // division.
    for (int c = 0; c < 3; ++c)
        to[c] = to[3] == 0 ? 0 : channel(premultiplied[c + 1] * 255 / alpha);
}

// Colour enters the sum in proportion to its alpha, so a fully transparent pixel adds nothing,
// whatever colour its bytes hold.
void addPremultiplied(double* sum, const std::uint8_t* pixel, double weight) {
    const double alpha = pixel[3];
    sum[0] += weight * alpha;
    for (int c = 0; c < 3; ++c)
        sum[c + 1] += weight * pixel[c] * alpha / 255;
}

// A library's reason (librsvg's ends in a line break, libxml2's spans lines) as one line of a
// message.
std::string oneLine(std::string reason) {
    // Line breaks become spaces first, so that the loop below can fold them into neighbouring
    // spaces and drop leading ones.
    std::replace_if(
        reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::string out;
    for (const char c : reason)
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out.push_back(c);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    for (std::size_t at = out.find(" )"); at != std::string::npos; at = out.find(" )"))
        out.erase(at, 1);
    return out;
}

} // namespace

int Source::width() const {
    return static_cast<int>(drawing ? drawing->width() : image.width);
}

int Source::height() const {
    return static_cast<int>(drawing ? drawing->height() : image.height);
}

// The result holds either the sources of all the paths or a failure with no sources, never a part
// of them.
LoadedPictures loadPictures(const std::vector<std::filesystem::path>& paths) {
    LoadedPictures loaded;
    Budget budget;
    for (const auto& path : paths) {
        auto failure = loadOne(path, loaded.sources, budget);
        if (failure) {
            failure->reason = oneLine(failure->reason);
            loaded.failure = std::move(failure);
            loaded.sources.clear();
            break;
        }
    }
    return loaded;
}

std::optional<Choice> chooseSource(const std::vector<Source>& sources, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t depth) {
    std::optional<std::size_t> exact, drawing, larger, smaller;
    // For an 8-bit slot, an 8-bit icon image ranks 64, above a plain raster picture at 32 and a
    // 4-bit icon image at 4. For a 32-bit slot, the 32-bit icon image has the 64.
    const auto exactRank = [&](const Source& source) {
        // The slot's own depth first (a hand-made small image), then the richest.
        return source.icoBitCount == depth ? 64u : (source.icoImage ? source.icoBitCount : 32u);
    };
    // One pass keeps the best index of each kind. The comparisons are strict, so on a tie the
    // source given first stays.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        if (source.scalable()) {
            // Further drawings are passed over, even one whose shape suits the slot better.
            if (!drawing)
                drawing = i;
            continue;
        }
        if (source.width() == static_cast<int>(width) &&
            source.height() == static_cast<int>(height)) {
            if (!exact || exactRank(source) > exactRank(sources[*exact]))
                exact = i;
            continue;
        }
        const double factor = fitFactor(source, width, height);
        // A factor of at most 1 means no enlarging, and the one nearest 1 loses least: for a 32 x
        // 32 slot, 48 x 48 (0.67) beats 64 x 64 (0.5). A 32 x 16 source has factor 1 and counts
        // here too, as it needs only centring.
        if (factor <= 1) {
            if (!larger || factor > fitFactor(sources[*larger], width, height))
                larger = i;
        } else if (!smaller || factor < fitFactor(sources[*smaller], width, height)) {
            smaller = i;
        }
    }
    if (exact)
        return Choice{*exact, Making::Exact};
    if (drawing)
        return Choice{*drawing, Making::Rendered};
    if (larger)
        return Choice{*larger, Making::ScaledDown};
    if (smaller)
        return Choice{*smaller, Making::ScaledUp};
    return std::nullopt;
}

Rgba pictureFor(const Source& source, Making making, std::uint32_t width, std::uint32_t height) {
    const Size size = fitted(source, width, height);
    switch (making) {
    case Making::Rendered: {
        // The offsets are halves in floating point, so an odd spare pixel is split evenly: a
        // drawing 15 high in a slot of 32 starts at 8.5.
        std::string failure;
        Rgba picture =
            source.drawing->render(width, height, (width - size.width) / 2.0,
                                   (height - size.height) / 2.0, size.width, size.height, failure);
        // An empty picture must never reach an encoder as if it were a transparent one.
        if (picture.empty())
            throw PictureFailedError(PictureFailure{source.path, oneLine(failure)});
        return picture;
    }
    // The size is not compared again; the picture fits because chooseSource gives Exact to sources
    // of this very size.
    case Making::Exact:
        return source.image;
    // chooseSource gives ScaledDown at factors up to 1 and ScaledUp above 1, which is what keeps
    // to areaAverage's rule against growing and enlarge's against shrinking.
    case Making::ScaledDown:
        return centred(areaAverage(source.image, size.width, size.height), width, height);
    case Making::ScaledUp:
        return centred(enlarge(source.image, size.width, size.height), width, height);
    }
    return {};
}

Rgba areaAverage(const Rgba& image, std::uint32_t width, std::uint32_t height) {
    const auto columns = coverage(image.width, width);
    const auto rows = coverage(image.height, height);
    Rgba to;
    to.width = width;
    to.height = height;
    to.pixels.resize(std::size_t{width} * height * 4);
    // One new row at a time: the source rows it covers, each reduced across first.
    std::vector<double> sum(std::size_t{width} * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0);
        const Span& down = rows[y];
        for (std::size_t k = 0; k < down.weights.size(); ++k) {
            const std::uint32_t from = down.first + static_cast<std::uint32_t>(k);
            for (std::uint32_t x = 0; x < width; ++x) {
                // A source pixel's weight is its share across times its share down, so a pixel
                // half covered on both axes counts a quarter of a whole one.
                const Span& across = columns[x];
                double* out = &sum[std::size_t{x} * 4];
                for (std::size_t j = 0; j < across.weights.size(); ++j)
                    addPremultiplied(
                        out,
                        &image.pixels[image.at(across.first + static_cast<std::uint32_t>(j), from)],
                        across.weights[j] * down.weights[k]);
            }
        }
        for (std::uint32_t x = 0; x < width; ++x)
            putStraight(&to.pixels[to.at(x, y)], &sum[std::size_t{x} * 4]);
    }
    return to;
}

Rgba enlarge(const Rgba& image, std::uint32_t width, std::uint32_t height) {
    Rgba to;
    to.width = width;
    to.height = height;
    to.pixels.resize(std::size_t{width} * height * 4);
    // Pixel centres map onto pixel centres; the edge pixels stretch to the border.
    const auto place = [](std::uint32_t i, std::uint32_t length, std::uint32_t from) {
        // From 2 pixels to 4, the places come out as -0.25, 0.25, 0.75 and 1.25. The clamp makes
        // the outer two 0 and 1, so they repeat the edge pixels, and the inner two blend at a
        // quarter and three quarters.
        const double at = (i + 0.5) * from / length - 0.5;
        const double clamped = std::clamp(at, 0.0, static_cast<double>(from - 1));
        const auto low = static_cast<std::uint32_t>(std::floor(clamped));
        return std::pair{low, clamped - low};
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto [top, fy] = place(y, height, image.height);
        // On the last row there is no next one. Its weight is 0 there, but the pixel is still
        // read, so the index has to stay inside the image; the same goes for right.
        const std::uint32_t bottom = std::min(top + 1, image.height - 1);
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto [left, fx] = place(x, width, image.width);
            const std::uint32_t right = std::min(left + 1, image.width - 1);
            double sum[4] = {0, 0, 0, 0};
            addPremultiplied(sum, &image.pixels[image.at(left, top)], (1 - fx) * (1 - fy));
            addPremultiplied(sum, &image.pixels[image.at(right, top)], fx * (1 - fy));
            addPremultiplied(sum, &image.pixels[image.at(left, bottom)], (1 - fx) * fy);
            addPremultiplied(sum, &image.pixels[image.at(right, bottom)], fx * fy);
            putStraight(&to.pixels[to.at(x, y)], sum);
        }
    }
    return to;
}

} // namespace orvistan::repaint
