/*
 * Tells kinds of picture apart by their leading bytes alone; each length is checked before the
 * bytes are read, so empty or short input gives false.
 */
#include "decode/picturebytes.h"

namespace orvistan::decode {

bool isGzip(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

bool isJpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

bool looksLikeDrawing(std::span<const std::uint8_t> bytes) {
    if (isGzip(bytes))
        return true;
    std::size_t i =
        bytes.size() >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;
    // Input of nothing but blanks runs i to the end, and the answer is false.
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return i < bytes.size() && bytes[i] == '<';
}

} // namespace orvistan::decode
