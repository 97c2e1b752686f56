#include "decode/enginelinux.h"

#include "decode/picturelimits.h"
#include "pe/bytereader.h"

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// Raster pictures through libpng and libjpeg-turbo, each with its own limits on top of the
// drawing process's: sizes refused before pixels are made, chunks and markers counted.
namespace orvistan::decode::linux_engine {
namespace {

using pe::ByteReader;

// ---- PNG, through libpng with its limits ----

constexpr std::uint32_t ihdr = 0x49484452; // "IHDR", read big-endian

// libpng reports errors by a long jump; nothing with a destructor lives between the jump's
// target and libpng's frames, so each step that may fail runs in a frame of its own.
struct PngRead {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    char message[200] = {};
};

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
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, limits::longestSide, limits::longestSide);
    png_set_chunk_cache_max(png, 64);
    png_set_chunk_malloc_max(png, 1u << 20);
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
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{png_get_image_width(png, info)} * 4)
        png_error(png, "its pixels cannot be read as RGBA");
    png_read_image(png, rows);
    return true;
}

class PngStructs {
public:
    explicit PngStructs(PngRead& read)
        : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, pngError, pngWarning)) {
        if (!m_png)
            throw std::bad_alloc();
        m_info = png_create_info_struct(m_png);
        if (!m_info) {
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

// ---- JPEG, through libjpeg-turbo ----

// Walks the markers before the decoder does: each segment by its length, each scan's
// entropy-coded data to the next marker. Why it may not be decoded, or an empty text.
std::string jpegStructureFailure(std::span<const std::uint8_t> bytes) {
    const ByteReader reader(bytes);
    std::size_t scans = 0, markers = 0;
    std::size_t at = 2;
    while (at < bytes.size()) {
        if (bytes[at] != 0xff) {
            ++at;
            continue;
        }
        while (at < bytes.size() && bytes[at] == 0xff)
            ++at;
        if (at >= bytes.size())
            break;
        const std::uint8_t marker = bytes[at++];
        if (marker == 0xd9) // end of image
            break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue; // stuffed byte, TEM and restart markers carry no length
        const auto high = reader.u8(at), low = reader.u8(at + 1);
        if (!high || !low || (*high << 8 | *low) < 2)
            break;
        at += static_cast<std::size_t>(*high << 8 | *low);
        if (marker == 0xda) {
            if (++scans > limits::mostJpegScans)
                return "it is a JPEG of more than " + std::to_string(limits::mostJpegScans) +
                       " scans, the most a picture may have";
        } else if (++markers > limits::mostJpegMarkers) {
            return "it is a JPEG of more than " + std::to_string(limits::mostJpegMarkers) +
                   " markers besides its scans, the most a picture may have";
        }
    }
    return {};
}

struct JpegError {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

void jpegExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpegRemark(j_common_ptr, int) {}

// Scans libjpeg-turbo has begun, counted as it reads: a progressive picture past the limit stops.
struct ScanLimit {
    jpeg_progress_mgr progress{};
    j_decompress_ptr info = nullptr;
    bool passed = false;
};

void countScans(j_common_ptr common) {
    auto* limit = reinterpret_cast<ScanLimit*>(common->progress);
    if (limit->info->input_scan_number > static_cast<int>(limits::mostJpegScans)) {
        limit->passed = true;
        ERREXIT(common, JERR_NOT_COMPILED);
    }
}

// libjpeg reports errors by a long jump, so nothing with a destructor lives in these frames.
bool jpegHeader(jpeg_decompress_struct* info, JpegError* error, jpeg_progress_mgr* progress,
                std::span<const std::uint8_t> bytes) {
    if (setjmp(error->jump))
        return false;
    jpeg_create_decompress(info); // clears every field but the error manager
    info->progress = progress;
    jpeg_mem_src(info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);
    info->out_color_space = JCS_EXT_RGBA;
    return true;
}

bool jpegPixels(jpeg_decompress_struct* info, JpegError* error, std::uint8_t* pixels,
                std::size_t rowBytes) {
    if (setjmp(error->jump))
        return false;
    jpeg_start_decompress(info);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = pixels + std::size_t{info->output_scanline} * rowBytes;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

} // namespace

Decoded decodePng(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    Decoded decoded;
    // The size its header says, for a message that names the limit. libpng takes only a stream
    // that starts with this IHDR, so the sizes it reads are the ones checked here.
    const ByteReader reader(bytes);
    if (const auto width = reader.u32be(16), height = reader.u32be(20);
        reader.u32be(12) == ihdr && width && height)
        if (auto failure = tooManyPixels(*width, *height, pixelsLeft); !failure.empty()) {
            decoded.failure = std::move(failure);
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
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = image.pixels.data() + image.at(0, y);
    if (!pngReadPixels(structs.png(), structs.info(), rows.data())) {
        decoded = {};
        decoded.failure = pngFailure(read);
    }
    return decoded;
}

Decoded decodeJpeg(std::span<const std::uint8_t> bytes, std::uint64_t pixelsLeft) {
    Decoded decoded;
    if (auto failure = jpegStructureFailure(bytes); !failure.empty()) {
        decoded.failure = std::move(failure);
        return decoded;
    }
    jpeg_decompress_struct info{};
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegExit;
    error.manager.emit_message = jpegRemark;
    ScanLimit limit;
    limit.progress.progress_monitor = countScans;
    limit.info = &info;
    bool read = jpegHeader(&info, &error, &limit.progress, bytes);
    if (read) {
        if (auto failure = tooManyPixels(info.image_width, info.image_height, pixelsLeft);
            !failure.empty()) {
            jpeg_destroy_decompress(&info);
            decoded.failure = std::move(failure);
            return decoded;
        }
        // The output size is the picture's: no scaling is asked for.
        decoded.image.width = info.image_width;
        decoded.image.height = info.image_height;
        decoded.image.pixels.resize(std::size_t{info.image_width} * info.image_height * 4);
        read = jpegPixels(&info, &error, decoded.image.pixels.data(),
                          std::size_t{info.image_width} * 4);
    }
    jpeg_destroy_decompress(&info);
    if (!read) {
        decoded.image = {};
        decoded.failure =
            limit.passed ? "it is a JPEG of more than " + std::to_string(limits::mostJpegScans) +
                               " scans, the most a picture may have"
                         : std::string("it is a damaged JPEG (") + error.message + ")";
    }
    return decoded;
}

} // namespace orvistan::decode::linux_engine
