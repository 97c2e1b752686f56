#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvistan::pe {

// The one way format code looks at untrusted bytes: every read names its position and fails,
// instead of reading past the end, when the bytes are not all there.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    // True when len bytes start at `at`; written so that no sum can overflow.
    [[nodiscard]] bool has(std::size_t at, std::size_t len) const {
        return at <= m_bytes.size() && len <= m_bytes.size() - at;
    }

    [[nodiscard]] std::optional<std::uint8_t> u8(std::size_t at) const;
    [[nodiscard]] std::optional<std::uint16_t> u16le(std::size_t at) const;
    [[nodiscard]] std::optional<std::uint32_t> u32le(std::size_t at) const;
    [[nodiscard]] std::optional<std::uint64_t> u64le(std::size_t at) const;
    [[nodiscard]] std::optional<std::uint32_t> u32be(std::size_t at) const;
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> bytes(std::size_t at,
                                                                     std::size_t len) const;

private:
    std::span<const std::uint8_t> m_bytes;
};

} // namespace orvistan::pe
