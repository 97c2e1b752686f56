/*
 * Finds an icon file's first image, tells from its header whether it is a bitmap or a PNG, and
 * decodes it. A bitmap goes straight to the bitmap reader, while a PNG is sent through a
 * DrawSession and its single frame taken.
 */
#include "decode/icondecode.h"

#include "decode/drawclient.h"
#include "decode/picturelimits.h"
#include "pe/bytereader.h"
#include "pe/bytesource.h"
#include "pe/icondirectory.h"
#include "pe/iconimage.h"

#include <algorithm>

namespace orvistan::decode {

Decoded decodeIconImage(std::span<const std::uint8_t> image) {
    Decoded decoded;
    // The probe sees only the leading bytes, with the full length beside them, capped so that the
    // cast cannot wrap to a small number.
    const auto format =
        pe::probeImage(image.first(std::min(image.size(), pe::imageProbeSize)),
                       static_cast<std::uint32_t>(std::min<std::size_t>(image.size(), UINT32_MAX)));
    if (!format) {
        decoded.failure = "it has a header no icon image has";
        return decoded;
    }
    if (!format->png)
        return decodeIconDib(image, *format);
    auto opened = DrawSession::open(image, limits::mostPixels);
    if (!opened.failure.empty()) {
        decoded.failure = std::move(opened.failure);
        return decoded;
    }
    // front() below needs a frame to be there, so the count is checked first.
    if (opened.kind != protocol::Kind::Raster || opened.frames.size() != 1) {
        decoded.failure = "it is not a PNG picture";
        return decoded;
    }
    decoded.image = std::move(opened.frames.front().image);
    return decoded;
}

Decoded decodeFirstIcoImage(std::span<const std::uint8_t> ico) {
    pe::MemorySource memory(ico);
    const auto entries = pe::readIcoDirectory(memory);
    Decoded decoded;
    // Tested left to right, so front() is reached only when there is an entry.
    if (!entries || entries->empty() || !entries->front().imageOffset) {
        decoded.failure = "it is not an icon file";
        return decoded;
    }
    const auto& entry = entries->front();
    const auto image =
        pe::ByteReader(ico).bytes(static_cast<std::size_t>(*entry.imageOffset), entry.imageSize);
    if (!image || image->empty()) {
        decoded.failure = "its image lies outside the file";
        return decoded;
    }
    return decodeIconImage(*image);
}

} // namespace orvistan::decode
