#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvistan::pe {

// Random access to a file's bytes by position, so that a reader fetches only the few ranges it
// needs (headers, resource directory, one image) however large the file is.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    [[nodiscard]] virtual std::uint64_t size() const = 0;

    // The len bytes at `at`, or nullopt when they are not all inside the source. A file that
    // cannot be read rises as its FileError: damage is not the reader's to guess.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> fetch(std::uint64_t at,
                                                                 std::uint64_t len);

protected:
    // Called only for a range inside the source; false when the bytes are not there.
    virtual bool readAt(std::uint64_t at, std::span<std::uint8_t> out) = 0;
};

// Bytes already in memory; the span must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    [[nodiscard]] std::uint64_t size() const override { return m_bytes.size(); }

protected:
    bool readAt(std::uint64_t at, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> m_bytes;
};

} // namespace orvistan::pe
