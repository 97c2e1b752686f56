/*
 * Decodes integers and sub-ranges from a byte span at given positions. Each read first asks has()
 * whether its full width fits and returns nullopt if not, which keeps the indexing after it in
 * range. Values are built by shifting single bytes, so neither the host's byte order nor alignment
 * matters.
 */
#include "pe/bytereader.h"

namespace orvistan::pe {

std::optional<std::uint8_t> ByteReader::u8(std::size_t at) const {
    if (!has(at, 1))
        return std::nullopt;
    return m_bytes[at];
}

std::optional<std::uint16_t> ByteReader::u16le(std::size_t at) const {
    if (!has(at, 2))
        return std::nullopt;
    return static_cast<std::uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8));
}

std::optional<std::uint32_t> ByteReader::u32le(std::size_t at) const {
    if (!has(at, 4))
        return std::nullopt;
    std::uint32_t value = 0;
    // Runs from the highest byte down: 78 56 34 12 gives 0x12345678.
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | m_bytes[at + i];
    return value;
}

std::optional<std::uint64_t> ByteReader::u64le(std::size_t at) const {
    if (!has(at, 8))
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;)
        value = (value << 8) | m_bytes[at + i];
    return value;
}

std::optional<std::uint32_t> ByteReader::u32be(std::size_t at) const {
    if (!has(at, 4))
        return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | m_bytes[at + i];
    return value;
}

std::optional<std::span<const std::uint8_t>> ByteReader::bytes(std::size_t at,
                                                               std::size_t len) const {
    if (!has(at, len))
        return std::nullopt;
    // A view, not a copy: it must not outlive the underlying bytes.
    return m_bytes.subspan(at, len);
}

} // namespace orvistan::pe
