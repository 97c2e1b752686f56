/*
 * Turns numbers, texts and pixels into the bytes of a message and back. The writer appends to one
 * growing buffer, its wider writes built from the narrower ones; the reader pulls fields from a
 * callback and hands a failed read on as nullopt. Fields carry no tag, so both ends must keep the
 * same order of calls.
 */
#include "decode/drawprotocol.h"

#include "decode/picturelimits.h"

#include <bit>
#include <cstring>

namespace orvistan::decode::protocol {

void Writer::u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        m_data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        m_data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::f64(double value) {
    u64(std::bit_cast<std::uint64_t>(value));
}

void Writer::text(const std::string& value) {
    const std::size_t length = std::min(value.size(), limits::longestReason);
    u32(static_cast<std::uint32_t>(length));
    m_data.insert(m_data.end(), value.begin(), value.begin() + static_cast<long>(length));
}

void Writer::bytes(std::span<const std::uint8_t> value) {
    m_data.insert(m_data.end(), value.begin(), value.end());
}

void Writer::frame(const Rgba& image) {
    u32(static_cast<std::uint32_t>(Status::Ok));
    u32(image.width);
    u32(image.height);
    bytes(image.pixels);
}

std::optional<std::uint32_t> Reader::u32() {
    std::uint8_t raw[4];
    if (!bytes(raw))
        return std::nullopt;
    // The top byte is widened before its shift, because 0x80 << 24 does not fit an int.
    return static_cast<std::uint32_t>(raw[0] | raw[1] << 8 | raw[2] << 16 |
                                      static_cast<std::uint32_t>(raw[3]) << 24);
}

std::optional<std::uint64_t> Reader::u64() {
    // Declarators are initialised left to right, so the low half is read first, as u64 writes it.
    const auto low = u32(), high = u32();
    if (!low || !high)
        return std::nullopt;
    return std::uint64_t{*high} << 32 | *low;
}

std::optional<double> Reader::f64() {
    const auto raw = u64();
    if (!raw)
        return std::nullopt;
    return std::bit_cast<double>(*raw);
}

std::optional<std::string> Reader::text() {
    const auto length = u32();
    // Checked before the string is allocated, so a false length cannot ask for more memory than
    // longestReason.
    if (!length || *length > limits::longestReason)
        return std::nullopt;
    std::string value(*length, '\0');
    if (!bytes({reinterpret_cast<std::uint8_t*>(value.data()), value.size()}))
        return std::nullopt;
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return value;
}

} // namespace orvistan::decode::protocol
