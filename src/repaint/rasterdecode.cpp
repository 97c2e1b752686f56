/*
 * Turns the bytes of a picture into 8-bit RGBA, not premultiplied, or into a sentence saying why
 * not. The leading bytes choose the path: a PNG goes to libpng, a JPEG first has its markers
 * walked to learn its size and count its scans, and what passes that walk, or is neither kind,
 * goes to Qt. Sizes are held against the pixel budget as soon as a header gives them, before the
 * pixel buffer is allocated, and Qt's result is measured again once it is read. Pictures embedded
 * in a drawing are not decoded here: their structure is walked and their pixel count returned.
 * Failures travel as text in the result, while a failed libpng allocation throws std::bad_alloc.
 */
#include "repaint/rasterdecode.h"

#include "decode/icodecode.h"
#include "pe/bytereader.h"
#include "pe/iconimage.h"
#include "repaint/picturelimits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace orvistan::repaint {
namespace {

using pe::ByteReader;

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool isPng(std::span<const std::uint8_t> bytes) {
    return startsWith(bytes, pe::pngSignature);
}

// The third byte is the 0xff that opens the marker after the start of image, so two matching bytes
// alone are not enough.
bool isJpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

// ---- PNG, through libpng with its limits ----

constexpr std::uint32_t ihdr = 0x49484452; // "IHDR", read big-endian

// libpng reports errors by a long jump; nothing with a destructor lives between the jump's
// target and libpng's frames, so each step that may fail runs in a frame of its own.
struct PngRead {
    std::span<const std::uint8_t> bytes;
    // Never passes bytes.size(), which pngReadData relies on when it subtracts the two.
    std::size_t at = 0;
    // A plain array, because the long jump out of libpng would skip a string's destructor. A
    // longer message is cut to 199 characters.
    char message[200] = {};
};

// libpng requires that this does not return. The message is copied before the jump, which lands in
// whichever of pngReadHeader or pngReadPixels is running, and pngFailure reads it afterwards.
void pngError(png_structp png, png_const_charp message) {
    auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
    std::snprintf(read->message, sizeof read->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, an unknown chunk skipped) change nothing drawn: they are
// not shown, neither on standard error nor in a message.
void pngWarning(png_structp, png_const_charp) {}

void pngReadData(png_structp png, png_bytep out, std::size_t length) {
    auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
    // Compared by subtraction so that a huge length cannot wrap a sum: with 100 bytes and at = 90,
    // a request for 20 exceeds the 10 left and ends the read.
    if (length > read->bytes.size() - read->at)
        png_error(png, "the file ends inside the picture");
    std::memcpy(out, read->bytes.data() + read->at, length);
    read->at += length;
}

// Chunks the pixels do not depend on; text ones are decompressed by libpng as they are read, so
// a file of many compressed text chunks would cost seconds for nothing drawn.
constexpr png_byte ignoredChunks[] = {
    't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0',
    'i', 'C', 'C', 'P', '\0', 's', 'P', 'L', 'T', '\0', 'e', 'X', 'I', 'f', '\0',
};

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

bool pngReadHeader(png_structp png, png_infop info, PngHeader* header) {
    // setjmp gives 0 when called and 1 when pngError jumps back, so an error in the calls below
    // comes out as false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // The limits must be in place before png_read_info, which is where libpng parses the header
    // and the chunks ahead of the pixels.
    png_set_user_limits(png, limits::longestSide, limits::longestSide);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 1u << 20);
    // With no list this sets the rule for chunks libpng does not know. The second call names known
    // chunks to be skipped as well; each name takes five bytes with its zero, so the 30 bytes of
    // the array count as 6.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignoredChunks,
                                static_cast<int>(sizeof ignoredChunks / 5));
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    return true;
}

// Every colour type and depth becomes 8-bit RGBA, not premultiplied.
bool pngReadPixels(png_structp png, png_infop info, png_bytepp rows) {
    // Set anew because pngReadHeader has returned, and jumping into a frame that is gone is
    // undefined.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Palettes become RGB, grey below 8 bits becomes 8, and a tRNS chunk becomes alpha. The next
    // steps keep the high byte of 16-bit samples, triple grey into RGB, and append an opaque alpha
    // where the picture has none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Asked for before png_read_update_info fixes the transformations, so that png_read_image runs
    // all the passes of an interlaced picture.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // decodePng spaced the row pointers width * 4 bytes apart, 64 for a width of 16, so a longer
    // row would write over the next one and past the end of the last.
    if (png_get_rowbytes(png, info) != std::size_t{png_get_image_width(png, info)} * 4)
        png_error(png, "its pixels cannot be read as RGBA");
    png_read_image(png, rows);
    return true;
}

// Owns libpng's two structures, so that each way out of decodePng frees them. libpng keeps the
// address of the PngRead, which must therefore outlive this object and stay where it is.
class PngStructs {
public:
    explicit PngStructs(PngRead& read)
        : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, pngError, pngWarning)) {
        if (!m_png)
            throw std::bad_alloc();
        m_info = png_create_info_struct(m_png);
        if (!m_info) {
            // A constructor that throws gets no destructor call, so the first structure is freed
            // by hand.
            png_destroy_read_struct(&m_png, nullptr, nullptr);
            throw std::bad_alloc();
        }
        png_set_read_fn(m_png, &read, pngReadData);
    }
    PngStructs(const PngStructs&) = delete;
    PngStructs& operator=(const PngStructs&) = delete;
    ~PngStructs() { png_destroy_read_struct(&m_png, &m_info, nullptr); }

    [[nodiscard]] png_structp png() const { return m_png; }
    [[nodiscard]] png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

std::string pngFailure(const PngRead& read) {
    return std::string("it is a damaged PNG (") + read.message + ")";
}

DecodedRaster decodePng(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    DecodedRaster decoded;
    // The size its header says, for a message that names the limit. libpng takes only a stream
    // that starts with this IHDR, so the sizes it reads are the ones checked here.
    const ByteReader reader(bytes);
    // The signature fills bytes 0 to 7 and the IHDR length 8 to 11, which puts the type at 12, the
    // width at 16 and the height at 20. When these do not read as an IHDR the check is skipped,
    // and pngReadHeader reports the damage.
    if (const auto width = reader.u32be(16), height = reader.u32be(20);
        reader.u32be(12) == ihdr && width && height)
        if (auto failure = tooManyPixels(*width, *height, pixelsLeft)) {
            decoded.failure = std::move(*failure);
            return decoded;
        }
    PngRead read{bytes};
    PngStructs structs(read);
    PngHeader header;
    if (!pngReadHeader(structs.png(), structs.info(), &header)) {
        decoded.failure = pngFailure(read);
        return decoded;
    }
    Rgba& image = decoded.image;
    image.width = header.width;
    image.height = header.height;
    image.pixels.resize(std::size_t{header.width} * header.height * 4);
    // Held in this frame rather than in pngReadPixels, where a long jump would pass over the
    // vector's destructor.
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = image.pixels.data() + image.at(0, y);
    if (!pngReadPixels(structs.png(), structs.info(), rows.data())) {
        // Drops rows that may be half written. The reset comes before the reason is set, since it
        // clears that too; the message survives in read.
        decoded = {};
        decoded.failure = pngFailure(read);
    }
    return decoded;
}

// ---- JPEG structure, before any decoder sees it ----

struct JpegShape {
    // Width and height stay 0 when no frame header was reached or its bytes are cut off.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t scans = 0;
    bool tooManyScans = false;
};

std::optional<std::uint16_t> u16be(const ByteReader& reader, std::size_t at) {
    const auto bytes = reader.bytes(at, 2);
    if (!bytes)
        return std::nullopt;
    // High byte first: 0x01 0x2c gives 300.
    return static_cast<std::uint16_t>(((*bytes)[0] << 8) | (*bytes)[1]);
}

// Walks the markers: each segment by its length, each scan's entropy-coded data to the next
// marker. Stops at the end of the picture or of the bytes, or past the scan limit.
JpegShape jpegShape(std::span<const std::uint8_t> bytes) {
    const ByteReader reader(bytes);
    JpegShape shape;
    // Starts after the two bytes of the start-of-image marker, which isJpeg has already matched.
    std::size_t at = 2;
    while (at < bytes.size()) {
        // Steps over entropy-coded data after a scan header, and over stray bytes between
        // segments.
        if (bytes[at] != 0xff) {
            ++at;
            continue;
        }
        // A marker may be preceded by any number of 0xff fill bytes.
        while (at < bytes.size() && bytes[at] == 0xff)
            ++at;
        if (at >= bytes.size())
            break;
        const std::uint8_t marker = bytes[at++];
        if (marker == 0xd9) // end of image
            break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue; // stuffed byte, TEM and restart markers carry no length
        // The length counts its own two bytes, so a value below 2 is malformed and ends the walk
        // with what is known so far.
        const auto length = u16be(reader, at);
        if (!length || *length < 2)
            break;
        // The codes 0xc0 to 0xcf are frame headers except 0xc4 (Huffman tables), 0xc8 (reserved)
        // and 0xcc (arithmetic conditioning).
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // From at come two bytes of length and one of precision, then height and width: 00 11
            // 08 01 2c 01 90 is 300 high and 400 wide. A later frame header replaces an earlier
            // one.
            shape.height = u16be(reader, at + 3).value_or(0);
            shape.width = u16be(reader, at + 5).value_or(0);
        }
        // May land past the end, which the loop's condition then catches. After a scan header it
        // lands on the entropy-coded data.
        at += *length;
        if (marker == 0xda && ++shape.scans > limits::mostJpegScans) {
            shape.tooManyScans = true;
            break;
        }
    }
    return shape;
}

std::optional<std::string> jpegFailure(const JpegShape& shape, std::uint64_t pixelsLeft) {
    if (shape.tooManyScans)
        return "it is a JPEG of more than " + std::to_string(limits::mostJpegScans) +
               " scans, the most a picture may have";
    // An unknown size is no failure here: decodeRaster leaves such a file to Qt, and checkEmbedded
    // refuses it by a test of its own.
    if (shape.width != 0 && shape.height != 0)
        return tooManyPixels(shape.width, shape.height, pixelsLeft);
    return std::nullopt;
}

// ---- Everything else, through Qt's readers ----

// Qt's readers say why they fail on standard error ("QImage: out of memory"); while one reads a
// picture, its lines are kept for the picture's message instead. Other threads' lines pass on.
class QtMessages {
public:
    // Remembers the capture already active on this thread, which the destructor puts back, so
    // captures nest and must end in reverse order on the thread that began them.
    QtMessages() : m_outer(s_current) {
        // Installed once and kept: swapping handlers per picture would race between threads.
        static std::once_flag installed;
        std::call_once(installed, [] { s_previous = qInstallMessageHandler(&QtMessages::handle); });
        s_current = this;
    }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;
    ~QtMessages() { s_current = m_outer; }

    [[nodiscard]] const QString& first() const { return m_first; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessages* capture = s_current;
        if (!capture) {
            // The handler is live a moment before call_once's lambda stores the previous one, so
            // another thread may find null here.
            if (const QtMessageHandler previous = s_previous)
                previous(type, context, text);
            return;
        }
        // The first line is kept as the reason; later ones are dropped.
        if (capture->m_first.isEmpty())
            capture->m_first = text;
    }

    static thread_local QtMessages* s_current;
    static std::atomic<QtMessageHandler> s_previous;
    QtMessages* m_outer;
    QString m_first;
};

thread_local QtMessages* QtMessages::s_current = nullptr;
std::atomic<QtMessageHandler> QtMessages::s_previous = nullptr;

Rgba asRgba(QImage image) {
    image.convertTo(QImage::Format_RGBA8888);
    Rgba out;
    out.width = static_cast<std::uint32_t>(image.width());
    out.height = static_cast<std::uint32_t>(image.height());
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    // Copied row by row because a QImage's rows may be spaced wider than width * 4 bytes.
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + out.at(0, y), image.constScanLine(static_cast<int>(y)),
                    std::size_t{out.width} * 4);
    return out;
}

// Qt's own SVG reader draws what its references point at; drawings never reach it.
bool qtMayRead(const QByteArray& format) {
    // An empty format means no reader recognised the data. The prefix test also covers the
    // compressed form, "svgz".
    return !format.isEmpty() && !format.startsWith("svg");
}

DecodedRaster decodeWithQt(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    DecodedRaster decoded;
    // Wraps the caller's bytes without copying them, so they must stay alive while buffer and
    // reader are in use.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // Declared before reader, so that what Qt logs on this thread from the reader's creation to
    // its destruction is caught.
    QtMessages messages;
    QImageReader reader(&buffer);
    // Megabytes a decoded picture may take as Qt's 32-bit pixels.
    reader.setAllocationLimit(static_cast<int>((limits::mostPixels * 4) >> 20));
    if (!qtMayRead(reader.format())) {
        decoded.failure = "it is not a picture of a kind that can be read";
        return decoded;
    }
    // Some formats do not tell their size before decoding; those are measured after the read
    // instead.
    const QSize size = reader.size();
    if (size.isValid())
        if (auto failure = tooManyPixels(static_cast<std::uint64_t>(size.width()),
                                         static_cast<std::uint64_t>(size.height()), pixelsLeft)) {
            decoded.failure = std::move(*failure);
            return decoded;
        }
    // A reader that makes 32-bit pixels of the size it announced writes them straight into the
    // picture's own buffer, so a large picture is held once, not twice.
    Rgba& out = decoded.image;
    QImage image;
    const QImage::Format format = reader.imageFormat();
    const bool inPlace =
        size.isValid() && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32);
    if (inPlace) {
        out.width = static_cast<std::uint32_t>(size.width());
        out.height = static_cast<std::uint32_t>(size.height());
        out.pixels.resize(std::size_t{out.width} * out.height * 4);
        // This image borrows out.pixels and does not own it, so the vector must not be resized
        // while the image is in use.
        image = QImage(out.pixels.data(), size.width(), size.height(),
                       static_cast<qsizetype>(out.width) * 4, format);
    }
    if (!reader.read(&image) || image.isNull()) {
        // Copied out before decoded is reset. A captured line is preferred to the reader's own,
        // more general error text.
        const QString why = messages.first().isEmpty() ? reader.errorString() : messages.first();
        decoded = {};
        decoded.failure = "it cannot be decoded (" + why.toStdString() + ")";
        return decoded;
    }
    // Checked again on the real image, whose size may have been unknown until now or differ from
    // the one announced.
    if (auto failure = tooManyPixels(static_cast<std::uint64_t>(image.width()),
                                     static_cast<std::uint64_t>(image.height()), pixelsLeft)) {
        decoded = {};
        decoded.failure = std::move(*failure);
        return decoded;
    }
    // Qt may have put a buffer of its own into image instead of filling the one it was given;
    // comparing addresses tells which happened.
    if (inPlace && image.constBits() == out.pixels.data() && image.format() == format) {
        // 0xAARRGGBB words to R, G, B, A bytes; a picture without alpha is opaque.
        const bool opaque = format == QImage::Format_RGB32;
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            std::uint32_t pixel = 0;
            // The whole word is read before its four bytes are overwritten in place: 0x80ff4020
            // becomes ff, 40, 20, 80.
            std::memcpy(&pixel, &out.pixels[i], 4);
            out.pixels[i] = static_cast<std::uint8_t>(pixel >> 16);
            out.pixels[i + 1] = static_cast<std::uint8_t>(pixel >> 8);
            out.pixels[i + 2] = static_cast<std::uint8_t>(pixel);
            out.pixels[i + 3] = opaque ? 0xff : static_cast<std::uint8_t>(pixel >> 24);
        }
        return decoded;
    }
    out = {};
    out = asRgba(std::move(image));
    return decoded;
}

// ---- Embedded pictures ----

EmbeddedCheck checkEmbeddedPng(std::span<const std::uint8_t> bytes) {
    const ByteReader reader(bytes);
    EmbeddedCheck check;
    const auto width = reader.u32be(16), height = reader.u32be(20);
    if (reader.u32be(12) != ihdr || !width || !height) {
        check.failure = "it embeds a damaged PNG";
        return check;
    }
    std::size_t chunks = 0;
    // Walks from chunk to chunk without decompressing or checking sums. Each takes 4 bytes of
    // length, 4 of type, its data and 4 of checksum, hence length + 12. A chunk cut short ends the
    // walk without a failure.
    for (std::size_t at = 8; at < bytes.size();) {
        const auto length = reader.u32be(at), type = reader.u32be(at + 4);
        if (!length || !type)
            break;
        // Image data is not counted, as the test stops before the increment; IHDR and IEND are.
        // Exactly the limit still passes.
        if (*type != 0x49444154u && ++chunks > limits::mostEmbeddedPngChunks) { // "IDAT"
            check.failure = "it embeds a PNG of more than " +
                            std::to_string(limits::mostEmbeddedPngChunks) +
                            " chunks besides its pixels";
            return check;
        }
        const std::size_t rest = bytes.size() - at;
        // rest is tested first because rest - 12 would wrap below 12. With 20 bytes left, a length
        // of 8 fits and 9 does not.
        if (rest < 12 || *length > rest - 12)
            break;
        at += std::size_t{*length} + 12;
    }
    // Multiplied in 64 bits: 65536 x 65536 would be 0 in 32. The count is returned to the caller,
    // not held against the pixel limit here.
    check.pixels = std::uint64_t{*width} * *height;
    return check;
}

} // namespace

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::optional<std::string> tooManyPixels(std::uint64_t width, std::uint64_t height,
                                         std::uint64_t pixelsLeft) {
    const std::string reason = "it is " + sizeText(width, height) + " pixels, ";
    // Sides come first, so the product below is formed only from sides within the limit.
    if (width > limits::longestSide || height > limits::longestSide)
        return reason + "longer than the " + std::to_string(limits::longestSide) +
               " pixels a side may be";
    if (width * height <= pixelsLeft)
        return std::nullopt;
    // A budget below the full one means part is already spent, so the reason names what is left:
    // with 1000000 left, 2000 x 1000 is refused with that figure. A picture of exactly pixelsLeft
    // pixels passes.
    if (pixelsLeft < limits::mostPixels)
        return reason + "more than the " + std::to_string(pixelsLeft) +
               " pixels left of the pictures' budget of " +
               std::to_string(limits::mostPixels >> 20) + " million";
    return reason + "more than the " + std::to_string(limits::mostPixels >> 20) +
           " million pixels a picture may hold";
}

bool drawsNothing(const Rgba& image) {
    // Looks at the alpha byte of each pixel and ignores the colour beneath it. An image without
    // pixels counts as drawing nothing.
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0)
            return false;
    return true;
}

DecodedRaster decodeRaster(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    if (isPng(bytes))
        return decodePng(bytes, pixelsLeft);
    // The scan count has to be settled before Qt starts, since decoding a JPEG costs work for each
    // scan.
    if (isJpeg(bytes))
        if (auto failure = jpegFailure(jpegShape(bytes), pixelsLeft)) {
            DecodedRaster refused;
            refused.failure = std::move(*failure);
            return refused;
        }
    return decodeWithQt(bytes, pixelsLeft);
}

DecodedRaster decodeIconImage(std::span<const std::uint8_t> image, const pe::ImageFormat& format,
                              std::uint64_t pixelsLeft) {
    // The PNG path reads the size from the bytes again, while the bitmap path below relies on the
    // size in format.
    if (format.png)
        return decodePng(image, pixelsLeft);
    DecodedRaster decoded;
    if (auto failure = tooManyPixels(format.width, format.height, pixelsLeft)) {
        decoded.failure = std::move(*failure);
        return decoded;
    }
    QtMessages messages;
    // The icon decoder takes a whole .ico file, so one is assembled around this single image.
    const QImage pixels = decodeIcoFile(pe::assembleIcoFile(format, image));
    if (pixels.isNull()) {
        decoded.failure = "it cannot be decoded";
        if (!messages.first().isEmpty())
            decoded.failure += " (" + messages.first().toStdString() + ")";
        return decoded;
    }
    decoded.image = asRgba(pixels);
    return decoded;
}

EmbeddedCheck checkEmbedded(std::span<const std::uint8_t> bytes) {
    if (isPng(bytes))
        return checkEmbeddedPng(bytes);
    EmbeddedCheck check;
    if (!isJpeg(bytes)) {
        check.failure = "it embeds a picture that is neither PNG nor JPEG";
        return check;
    }
    const JpegShape shape = jpegShape(bytes);
    // Passing the full budget makes the reason speak of what a picture may hold, not of what is
    // left.
    if (auto failure = jpegFailure(shape, limits::mostPixels)) {
        // Relies on each text from jpegFailure starting with "it is": "it is 9 x 9 pixels"
        // continues here as "is 9 x 9 pixels". Rewording those texts means changing this cut.
        check.failure = "it embeds a picture that " + failure->substr(3); // "it is" -> "is"
        return check;
    }
    if (shape.width == 0 || shape.height == 0) {
        check.failure = "it embeds a damaged JPEG";
        return check;
    }
    check.pixels = std::uint64_t{shape.width} * shape.height;
    return check;
}

} // namespace orvistan::repaint
