/*
 * Runs the drawing process's side of the conversation: it takes one picture, answers an Open
 * request about it, then answers Render requests until its input ends. serve sets the order: read
 * the request, read the picture, let the engine prepare, enter the sandbox, and only then let the
 * engine open the picture. Each reply is built whole in a Writer before a byte is sent, so a
 * failure midway can still be replaced by a refusal. The pixel allowance that comes with the Open
 * request passes down into the raster decoders and is spent image by image for icon files.
 */
#include "decode/engine.h"
#include "decode/picturebytes.h"
#include "decode/picturelimits.h"
#include "decode/sandbox.h"
#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#include <pthread.h>
#endif
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#endif

namespace orvistan::decode {
namespace {

// Fills out completely or fails, because a read may return fewer bytes than asked. A request for
// 12 bytes that arrives as 5 and then 7 takes two turns, with done going 0, 5, 12. An empty out
// succeeds without reading.
bool readExactly(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
        // A signal that interrupts the call has moved no bytes, so the same read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the input ended before out was full, which counts as failure just as an error
        // does.
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The Reader's callback: context is the address of the descriptor number that serve keeps, so that
// variable has to outlive the Reader.
bool fromFd(void* context, std::span<std::uint8_t> out) {
    return readExactly(*static_cast<int*>(context), out);
}

bool writeAll(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may also be accepted in part, so each turn sends only what remains after done.
        const ssize_t put = ::write(protocol::replyFd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

#if defined(_WIN32)
// The picture's bytes, from the read-only section whose handle is the one argument: its length
// (u64, little-endian), then the bytes.
std::optional<std::vector<std::uint8_t>> readPicture() {
    if (__argc != 2)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(__argv[1], &end, 10);
    // The whole argument has to be digits: for "12x" the parse stops at the x and the picture is
    // refused.
    if (!end || *end != '\0')
        return std::nullopt;
    const HANDLE section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
    const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    if (!view)
        return std::nullopt;
    MEMORY_BASIC_INFORMATION region{};
    std::optional<std::vector<std::uint8_t>> bytes;
    // The region must hold at least the 8 length bytes, which also keeps the subtraction of 8
    // below from wrapping. RegionSize is rounded up to whole pages, so the picture's true length
    // has to come from those bytes.
    if (::VirtualQuery(view, &region, sizeof region) == sizeof region && region.RegionSize >= 8) {
        const auto* data = static_cast<const std::uint8_t*>(view);
        std::uint64_t length = 0;
        // The first byte is the lowest: 10 01 followed by six zeros gives 0x10 + (0x01 << 8) =
        // 272.
        for (int i = 0; i < 8; ++i)
            length |= std::uint64_t{data[i]} << (8 * i);
        if (length <= limits::largestFile && length <= region.RegionSize - 8)
            bytes.emplace(data + 8, data + 8 + length);
    }
    ::UnmapViewOfFile(view);
    ::CloseHandle(section);
    return bytes;
}
#else
// The picture's bytes, from the sealed descriptor the command filled.
std::optional<std::vector<std::uint8_t>> readPicture() {
    struct stat info {};
    // The size is checked before the vector is allocated, so a picture above the limit costs no
    // memory here.
    if (::fstat(protocol::pictureFd, &info) != 0 || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > limits::largestFile)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread names its offset itself, so the result does not depend on where the descriptor's
        // position was left.
        const ssize_t got = ::pread(protocol::pictureFd, bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        // Reaching the end before the size fstat gave means the picture is incomplete, so nothing
        // is returned.
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    ::close(protocol::pictureFd);
    return bytes;
}
#endif

// Sends one reply made by produce. The result tells only whether it could be written: a refusal
// that was sent counts as true.
template <typename Answer> bool answer(const Answer& produce) {
    protocol::Writer reply;
    reply.u32(protocol::replyMagic);
    try {
        produce(reply);
    } catch (const std::bad_alloc&) {
        // produce may have added part of a reply before memory ran out; clearing drops that part,
        // so the client sees one magic and one status.
        reply.clear();
        reply.u32(protocol::replyMagic);
        refuse(reply, protocol::Status::OutOfMemory, "out of memory");
    }
    return writeAll(reply.data());
}

// One frame of an icon file's image, or why it failed.
void frameOrFailure(protocol::Writer& reply, const Decoded& decoded) {
    if (decoded.ok()) {
        reply.frame(decoded.image);
        return;
    }
    refuse(reply, protocol::Status::Refused, decoded.failure);
}

// The start of an Open reply that succeeded.
void opened(protocol::Writer& reply, protocol::Kind kind, std::uint32_t width, std::uint32_t height,
            std::uint64_t embeddedPixels, std::uint32_t frames) {
    // The client's open reads these fields in this same order and width, so both sides have to
    // change together.
    reply.u32(static_cast<std::uint32_t>(protocol::Status::Ok));
    reply.u32(static_cast<std::uint32_t>(kind));
    reply.u32(width);
    reply.u32(height);
    reply.u64(embeddedPixels);
    reply.u32(frames);
}

// A raster picture's whole Open reply: its one frame, or why it has none.
void rasterReply(protocol::Writer& reply, const Decoded& decoded) {
    if (!decoded.ok()) {
        refuse(reply, protocol::Status::Refused, decoded.failure);
        return;
    }
    // A raster has no embedded pixels to declare and exactly one frame, whose size repeats the
    // picture's.
    opened(reply, protocol::Kind::Raster, decoded.image.width, decoded.image.height, 0, 1);
    reply.frame(decoded.image);
}

// One image of an icon file, within pixelsLeft.
Decoded iconImage(std::span<const std::uint8_t> file, const pe::IconDirEntry& entry,
                  std::uint64_t pixelsLeft, RasterDecoder decodePng) {
    Decoded decoded;
    const pe::ByteReader reader(file);
    // An entry without an offset, or whose bytes do not fit in the file, leaves image empty and
    // becomes this image's own failure; the other images are still tried.
    const auto image =
        entry.imageOffset
            ? reader.bytes(static_cast<std::size_t>(*entry.imageOffset), entry.imageSize)
            : std::nullopt;
    if (!image || image->empty()) {
        decoded.failure = "it lies outside the file";
        return decoded;
    }
    // Only the start of the image is needed to recognise its format. The full size goes along
    // separately, capped so that the cast to 32 bits cannot wrap a large size to a small one.
    const auto format = pe::probeImage(
        image->first(std::min(image->size(), pe::imageProbeSize)),
        static_cast<std::uint32_t>(std::min<std::size_t>(image->size(), UINT32_MAX)));
    if (!format) {
        decoded.failure = "it has a header no icon image has";
        return decoded;
    }
    // A PNG gets the allowance passed on to its decoder. decodeIconDib takes no allowance, so for
    // a bitmap it is checked here, before any pixels are decoded.
    if (format->png)
        return decodePng(*image, pixelsLeft);
    if (auto failure = tooManyPixels(format->width, format->height, pixelsLeft); !failure.empty()) {
        decoded.failure = std::move(failure);
        return decoded;
    }
    return decodeIconDib(*image, *format);
}

} // namespace

// A refusal is a status and then its text. It has the same shape for a whole reply and for a
// single icon frame, and the client reads both that way.
void refuse(protocol::Writer& reply, protocol::Status status, const std::string& reason) {
    reply.u32(static_cast<std::uint32_t>(status));
    reply.text(reason);
}

// Tries the formats in turn, the icon directory first, then PNG, JPEG and BMP by how the bytes
// start. The first match decides: a picture that then fails to decode is refused, not tried as
// another kind.
void pictureReply(protocol::Writer& reply, std::span<const std::uint8_t> picture,
                  std::uint64_t pixelsLeft, RasterDecoder decodePng, RasterDecoder decodeJpeg) {
    pe::MemorySource memory(picture);
    if (const auto entries = pe::readIcoDirectory(memory)) {
        if (entries->size() > limits::mostIcoImages) {
            refuse(reply, protocol::Status::Refused,
                   "the icon file lists " + std::to_string(entries->size()) +
                       " images, more than any icon file holds");
            return;
        }
        // An icon file has no single size, so width and height are 0; each frame brings its own.
        // The frame count is promised here, so the loop below must write one frame or failure per
        // entry.
        opened(reply, protocol::Kind::IconFile, 0, 0, 0,
               static_cast<std::uint32_t>(entries->size()));
        // The images share one allowance. With 100000 pixels left, a decoded 256 x 256 image takes
        // 65536 and leaves 34464 for the rest; a failed one takes nothing. The min stops the
        // unsigned count at zero instead of letting it wrap.
        for (const auto& entry : *entries) {
            const Decoded decoded = iconImage(picture, entry, pixelsLeft, decodePng);
            if (decoded.ok())
                pixelsLeft -= std::min<std::uint64_t>(
                    pixelsLeft, std::uint64_t{decoded.image.width} * decoded.image.height);
            frameOrFailure(reply, decoded);
        }
        return;
    }
    if (pe::startsAsPng(picture))
        return rasterReply(reply, decodePng(picture, pixelsLeft));
    if (isJpeg(picture))
        return rasterReply(reply, decodeJpeg(picture, pixelsLeft));
    if (isBmpFile(picture))
        return rasterReply(reply, decodeBmpFile(picture, pixelsLeft));
    refuse(reply, protocol::Status::Refused,
           "it is not a picture of a kind that can be read (PNG, JPEG, BMP, ICO, SVG or SVGZ)");
}

// A drawing is opened with its size but no frames; its pixels come later, one Render request at a
// time.
void drawingReply(protocol::Writer& reply, std::uint32_t width, std::uint32_t height,
                  std::uint64_t embeddedPixels) {
    opened(reply, protocol::Kind::Drawing, width, height, embeddedPixels, 0);
}

// An empty picture stands for a failed rendering. The client remembers that refusal and asks this
// session for nothing more.
void renderedReply(protocol::Writer& reply, const Rgba& picture) {
    if (picture.empty()) {
        refuse(reply, protocol::Status::LibraryFailed, "librsvg cannot render it");
        return;
    }
    reply.frame(picture);
}

// Returns the process's exit code: 0 when the requests end, 1 when a reply cannot be written or
// the sandbox cannot be entered, 2 when a request is malformed or the picture cannot be read.
int serve(Engine& engine) {
#ifdef __GLIBC__
    // One heap for every thread: each arena of its own would reserve tens of megabytes that the
    // memory limit counts once they are touched.
    mallopt(M_ARENA_MAX, 1);
    // Threads the libraries start on their own take a small stack, not the stack limit's 8 MB.
    pthread_attr_t threads;
    if (pthread_attr_init(&threads) == 0) {
        if (pthread_attr_setstacksize(&threads, limits::drawThreadStack) == 0)
            pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }
#endif
#if defined(_WIN32)
    // Requests and replies are bytes, never text whose line ends the C runtime would change.
    _setmode(protocol::requestFd, _O_BINARY);
    _setmode(protocol::replyFd, _O_BINARY);
#endif
    // The Reader keeps this variable's address, so it stays in scope for the whole loop.
    int requests = protocol::requestFd;
    protocol::Reader reader(fromFd, &requests);
    // Declarators are evaluated from left to right, so these reads follow the order of the bytes.
    // A missing value is an empty optional, which compares unequal to the expected number and is
    // refused with the wrong ones.
    const auto magic = reader.u32(), operation = reader.u32();
    const auto pixelsLeft = reader.u64();
    if (magic != protocol::requestMagic ||
        operation != static_cast<std::uint32_t>(protocol::Operation::Open) || !pixelsLeft)
        return 2;
    const auto picture = readPicture();
    if (!picture)
        return 2;
    // prepare is the engine's one call before the sandbox is entered; open and render both run
    // inside it.
    engine.prepare(*picture);
    if (!enterSandbox()) {
        answer([](protocol::Writer& reply) {
            refuse(reply, protocol::Status::LibraryFailed, "the sandbox could not be closed");
        });
        return 1;
    }
    if (!answer([&](protocol::Writer& reply) { engine.open(*picture, *pixelsLeft, reply); }))
        return 1;
    // A refused rendering does not end the loop, since its reply was still sent; only a failed
    // write or a bad request does.
    for (;;) {
        const auto next = reader.u32();
        // No next magic means the client closed its end between requests, the normal way to
        // finish.
        if (!next)
            return 0; // the command is done with the picture
        const auto op = reader.u32();
        if (*next != protocol::requestMagic ||
            op != static_cast<std::uint32_t>(protocol::Operation::Render))
            return 2;
        RenderRequest request;
        const auto width = reader.u32(), height = reader.u32();
        const auto x = reader.f64(), y = reader.f64(), w = reader.f64(), h = reader.f64();
        // A request cut off partway is an error, unlike an end before its first field.
        if (!width || !height || !x || !y || !w || !h)
            return 2;
        request = {*width, *height, *x, *y, *w, *h};
        if (!answer([&](protocol::Writer& reply) { engine.render(request, reply); }))
            return 1;
    }
}

} // namespace orvistan::decode
