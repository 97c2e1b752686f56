#pragma once

#include "storage/inputfile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace orvistan::pe {

// Random access to a file's bytes by position, so that a reader fetches only the few ranges it
// needs (headers, resource directory, one image) however large the file is.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    [[nodiscard]] virtual std::uint64_t size() const = 0;

    // The len bytes at `at`, or nullopt when they are not all inside the source or cannot be read.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> fetch(std::uint64_t at,
                                                                 std::uint64_t len);

protected:
    // Called only for a range inside the source.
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

// A regular file on disk, held open and read at offsets; its size is taken once when it is
// opened. A FIFO, a device or a folder is refused, so a reader never waits on one.
class FileSource final : public ByteSource {
public:
    // nullptr with `error` set (the system's reason) when the file cannot be opened.
    [[nodiscard]] static std::unique_ptr<FileSource> open(const std::filesystem::path& path,
                                                          std::error_code& error);
    [[nodiscard]] std::uint64_t size() const override { return m_size; }

protected:
    bool readAt(std::uint64_t at, std::span<std::uint8_t> out) override;

private:
    explicit FileSource(storage::InputFile file) : m_file(std::move(file)), m_size(m_file.size()) {}

    storage::InputFile m_file;
    std::uint64_t m_size;
};

} // namespace orvistan::pe
