#include "text/numbertext.h"

#include <cinttypes>
#include <cstdio>

namespace orvistan::text {

std::string hexText(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08" PRIx64, value);
    return text;
}

std::string bytesText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace orvistan::text
