#include "pe/iconkind.h"

#include <string_view>

namespace orvistan::pe {
namespace {

constexpr std::string_view head32Text = "2800000020000000400000000100040000000000";
constexpr std::string_view head16Text = "2800000010000000200000000100040000000000";

std::uint8_t hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
}

// Decoded on every call; the fifteen zero bytes are part of the signature, not terminators.
ByteString decode(std::string_view text) {
    ByteString bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(hexDigit(text[i]) << 4 | hexDigit(text[i + 1])));
    return bytes;
}

} // namespace

ByteString icoHead32() {
    return decode(head32Text);
}
ByteString icoHead16() {
    return decode(head16Text);
}

const std::array<IconKind, 2>& iconKinds() {
    static const std::array<IconKind, 2> kinds = {
        IconKind{"32x32", icoHead32(), static_cast<std::size_t>(icoLength32), 32},
        IconKind{"16x16", icoHead16(), static_cast<std::size_t>(icoLength16), 16}};
    return kinds;
}

} // namespace orvistan::pe
