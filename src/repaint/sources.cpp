#include "repaint/sources.h"

#include "decode/icodecode.h"
#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "storage/fileerror.h"
#include "storage/inputfile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orvistan::repaint {
namespace {

// A picture is read whole; nothing a user would draw an icon from comes near this.
constexpr std::uint64_t largestPicture = 64u << 20;
// An icon file of every size and depth a desktop knows holds a few dozen images; the directory
// of a crafted one could list the same large image tens of thousands of times.
constexpr std::size_t mostIcoImages = 256;
// All pictures decoded together stay within this many pixels (256 MiB as ARGB32), far more than
// the largest icon drawing needs.
constexpr std::uint64_t mostPixels = 64u << 20;

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool isSvgPath(const std::filesystem::path& path) {
    auto extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".svg" || extension == ".svgz";
}

QByteArray asByteArray(std::span<const std::uint8_t> bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// An .ico file holding only this image, as the decoder takes it.
std::vector<std::uint8_t> singleImageIco(const pe::IconDirEntry& entry,
                                         std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> ico = {0, 0, 1, 0, 1, 0, entry.width, entry.height, entry.colourCount,
                                     0};
    const auto put16 = [&](std::uint32_t v) {
        ico.push_back(static_cast<std::uint8_t>(v));
        ico.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    put16(entry.planes);
    put16(entry.bitCount);
    put32(static_cast<std::uint32_t>(image.size()));
    put32(22);
    ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

// The depth an icon image's own header gives: a PNG counts as 32 bits.
std::uint32_t imageDepth(std::span<const std::uint8_t> image) {
    const pe::ByteReader reader(image);
    if (const auto head = reader.bytes(0, sizeof pngSignature);
        head && std::equal(head->begin(), head->end(), std::begin(pngSignature)))
        return 32;
    return reader.u16le(14).value_or(0);
}

// Counts a decoded picture against what all pictures together may hold.
std::optional<PictureFailure> spend(const std::filesystem::path& path, const QImage& image,
                                    std::uint64_t& pixels) {
    pixels +=
        static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height());
    if (pixels <= mostPixels)
        return std::nullopt;
    return PictureFailure{path, "the pictures together hold more than " +
                                    std::to_string(mostPixels >> 20) + " million pixels"};
}

std::optional<PictureFailure> loadIco(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes,
                                      const std::vector<pe::IconDirEntry>& entries,
                                      std::vector<Source>& sources, std::uint64_t& pixels) {
    if (entries.size() > mostIcoImages)
        return PictureFailure{path, "the icon file lists " + std::to_string(entries.size()) +
                                        " images, more than any icon file holds"};
    const pe::ByteReader reader(bytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const auto image =
            entry.imageOffset
                ? reader.bytes(static_cast<std::size_t>(*entry.imageOffset), entry.imageSize)
                : std::nullopt;
        const std::string which = "image " + std::to_string(i + 1) + " of the icon file";
        if (!image || image->empty())
            return PictureFailure{path, which + " lies outside the file"};
        const QImage decoded = decodeIcoFile(singleImageIco(entry, *image));
        if (decoded.isNull())
            return PictureFailure{path, which + " cannot be decoded"};
        if (auto failure = spend(path, decoded, pixels))
            return failure;
        Source source;
        source.path = path;
        source.icoImage = i;
        source.image = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        source.icoBytes.assign(image->begin(), image->end());
        source.icoBitCount = imageDepth(*image);
        sources.push_back(std::move(source));
    }
    return std::nullopt;
}

std::optional<PictureFailure> loadOne(const std::filesystem::path& path,
                                      std::vector<Source>& sources, std::uint64_t& pixels) {
    std::vector<std::uint8_t> bytes;
    try {
        const auto file = storage::InputFile::open(path);
        if (file.size() > largestPicture)
            return PictureFailure{path, "it is larger than 64 MiB"};
        bytes = file.readAll();
    } catch (const FileError& error) {
        return PictureFailure{path, error.code().message()};
    }
    if (bytes.empty())
        return PictureFailure{path, "the file is empty"};

    if (isSvgPath(path)) {
        auto renderer = std::make_shared<QSvgRenderer>(asByteArray(bytes));
        if (!renderer->isValid())
            return PictureFailure{path, "it is not an SVG drawing that can be rendered"};
        // Only the proportions matter: a drawing is rendered at each image's own size. A
        // drawing without a size of its own counts as square.
        const QSizeF view = renderer->viewBoxF().size();
        Source source;
        source.path = path;
        source.svg = std::move(renderer);
        source.drawingSize = QSize(256, 256);
        if (view.width() > 0 && view.height() > 0) {
            const double ratio = view.width() / view.height();
            source.drawingSize = ratio >= 1
                                     ? QSize(256, std::max(1, static_cast<int>(256 / ratio)))
                                     : QSize(std::max(1, static_cast<int>(256 * ratio)), 256);
        }
        sources.push_back(std::move(source));
        return std::nullopt;
    }

    pe::MemorySource memory(bytes);
    if (const auto entries = pe::readIcoDirectory(memory))
        return loadIco(path, bytes, *entries, sources, pixels);

    QByteArray data = asByteArray(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    if (image.isNull())
        return PictureFailure{path, reader.errorString().toStdString()};
    if (auto failure = spend(path, image, pixels))
        return failure;
    Source source;
    source.path = path;
    source.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    sources.push_back(std::move(source));
    return std::nullopt;
}

// The factor that fits a w x h source into width x height, keeping its proportions.
double fitFactor(const Source& source, std::uint32_t width, std::uint32_t height) {
    return std::min(static_cast<double>(width) / source.width(),
                    static_cast<double>(height) / source.height());
}

QSize fitted(const Source& source, std::uint32_t width, std::uint32_t height) {
    const double factor = fitFactor(source, width, height);
    const auto side = [factor](int length, std::uint32_t limit) {
        const auto scaled = static_cast<long>(std::lround(length * factor));
        return static_cast<int>(std::clamp<long>(scaled, 1, static_cast<long>(limit)));
    };
    return {side(source.width(), width), side(source.height(), height)};
}

QImage centred(const QImage& picture, std::uint32_t width, std::uint32_t height) {
    if (picture.width() == static_cast<int>(width) && picture.height() == static_cast<int>(height))
        return picture;
    QImage canvas(static_cast<int>(width), static_cast<int>(height),
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage((canvas.width() - picture.width()) / 2,
                      (canvas.height() - picture.height()) / 2, picture);
    return canvas;
}

// Weights of the source pixels that each of `to` new pixels covers along one axis of `from`.
struct Span {
    int first = 0;
    std::vector<double> weights;
};

std::vector<Span> coverage(int from, int to) {
    std::vector<Span> spans(static_cast<std::size_t>(to));
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double begin = i * step, end = (i + 1) * step;
        auto& span = spans[static_cast<std::size_t>(i)];
        span.first = static_cast<int>(std::floor(begin));
        const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
        for (int s = span.first; s <= last; ++s) {
            const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
            span.weights.push_back(std::max(0.0, covered) / step);
        }
    }
    return spans;
}

} // namespace

LoadedPictures loadPictures(const std::vector<std::filesystem::path>& paths) {
    LoadedPictures loaded;
    std::uint64_t pixels = 0;
    for (const auto& path : paths) {
        auto failure = loadOne(path, loaded.sources, pixels);
        if (failure) {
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
    const auto exactRank = [&](const Source& source) {
        // The slot's own depth first (a hand-made small image), then the richest.
        return source.icoBitCount == depth ? 64u : (source.icoImage ? source.icoBitCount : 32u);
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        if (source.scalable()) {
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

QImage pictureFor(const Source& source, Making making, std::uint32_t width, std::uint32_t height) {
    const QSize size = fitted(source, width, height);
    switch (making) {
    case Making::Rendered: {
        QImage canvas(static_cast<int>(width), static_cast<int>(height),
                      QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        source.svg->render(&painter, QRectF((canvas.width() - size.width()) / 2.0,
                                            (canvas.height() - size.height()) / 2.0, size.width(),
                                            size.height()));
        return canvas;
    }
    case Making::Exact:
        return source.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    case Making::ScaledDown:
        return centred(areaAverage(source.image, size.width(), size.height()), width, height);
    case Making::ScaledUp:
        return centred(source.image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                       width, height);
    }
    return {};
}

QImage areaAverage(const QImage& image, int width, int height) {
    const QImage from = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int fromWidth = from.width(), fromHeight = from.height();
    const auto row = static_cast<std::size_t>(width) * 4;
    const auto columns = coverage(fromWidth, width);
    const auto rows = coverage(fromHeight, height);

    // Across first: each source row becomes `width` pixels of four channels.
    std::vector<double> across(row * static_cast<std::size_t>(fromHeight), 0.0);
    for (int y = 0; y < fromHeight; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(from.constScanLine(y));
        double* out = &across[static_cast<std::size_t>(y) * row];
        for (int x = 0; x < width; ++x) {
            const Span& span = columns[static_cast<std::size_t>(x)];
            double a = 0, r = 0, g = 0, b = 0;
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const QRgb pixel = line[span.first + static_cast<int>(k)];
                const double w = span.weights[k];
                a += w * qAlpha(pixel);
                r += w * qRed(pixel);
                g += w * qGreen(pixel);
                b += w * qBlue(pixel);
            }
            out[x * 4] = a;
            out[x * 4 + 1] = r;
            out[x * 4 + 2] = g;
            out[x * 4 + 3] = b;
        }
    }

    QImage to(width, height, QImage::Format_ARGB32_Premultiplied);
    const auto channel = [](double value) {
        return static_cast<int>(std::clamp(std::lround(value), 0L, 255L));
    };
    for (int y = 0; y < height; ++y) {
        const Span& span = rows[static_cast<std::size_t>(y)];
        auto* line = reinterpret_cast<QRgb*>(to.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const double* in = &across[(static_cast<std::size_t>(span.first) + k) * row +
                                           static_cast<std::size_t>(x) * 4];
                for (int c = 0; c < 4; ++c)
                    sum[c] += span.weights[k] * in[c];
            }
            const int a = channel(sum[0]);
            // Rounding must keep each colour within its alpha, as premultiplied pixels require.
            line[x] = qRgba(std::min(a, channel(sum[1])), std::min(a, channel(sum[2])),
                            std::min(a, channel(sum[3])), a);
        }
    }
    return to;
}

} // namespace orvistan::repaint
