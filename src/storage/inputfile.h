#pragma once

#include "storage/fileerror.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orvistan::storage {

// A regular file (or a link to one) held open for reading. Everything read later comes from the
// file as it was opened, even when another writer replaces the name meanwhile, so one command
// works on one consistent snapshot. Anything that is not a regular file is refused.
class InputFile {
public:
    // Throws FileError (Read) with the system's reason; a FIFO, device or folder is refused.
    [[nodiscard]] static InputFile open(const std::filesystem::path& path);
    // As open, but a path where nothing exists gives an empty file (and creates nothing).
    [[nodiscard]] static InputFile openOrEmpty(const std::filesystem::path& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // The size taken when the file was opened; reads never go past it.
    [[nodiscard]] std::uint64_t size() const { return m_size; }
#if defined(_WIN32)
    // The open HANDLE, nullptr for a missing file.
    using Native = void*;
    static constexpr Native none = nullptr;
#else
    // The open descriptor, -1 for a missing file.
    using Native = int;
    static constexpr Native none = -1;
#endif
    [[nodiscard]] bool exists() const {
        return m_fd != none;
    }
    [[nodiscard]] Native descriptor() const {
        return m_fd;
    }

    // The bytes of [offset, offset + length), cut at size(). Throws FileError.
    [[nodiscard]] std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t length) const;
    // Fills into with the bytes from offset on; the range must lie inside size(). Throws FileError,
    // also when the file has been cut shorter than size() since it was opened.
    void readInto(std::uint64_t offset, std::span<std::uint8_t> into) const;
    // The whole file; only for files known to be small (icon files).
    [[nodiscard]] std::vector<std::uint8_t> readAll() const;

    // The offset (from 0) of the first or last occurrence of needle, byte-exact; nullopt when
    // there is none. Reads in slices, so memory does not grow with the file. Throws FileError.
    [[nodiscard]] std::optional<std::uint64_t>
    findFirst(std::span<const std::uint8_t> needle) const;
    [[nodiscard]] std::optional<std::uint64_t> findLast(std::span<const std::uint8_t> needle) const;
    // The same among the matches lying wholly in bytes [from, to).
    [[nodiscard]] std::optional<std::uint64_t>
    findFirst(std::span<const std::uint8_t> needle, std::uint64_t from, std::uint64_t to) const;
    [[nodiscard]] std::optional<std::uint64_t> findLast(std::span<const std::uint8_t> needle,
                                                        std::uint64_t from, std::uint64_t to) const;

    // Calls visit(needle index, offset) for every match of each needle, in file order (by
    // offset, then needle). Large files are read in slices on several threads, so memory stays a
    // few slices whatever the size. Throws FileError.
    void forEachMatch(std::span<const std::span<const std::uint8_t>> needles,
                      const std::function<void(std::size_t, std::uint64_t)>& visit) const;

private:
    [[nodiscard]] std::optional<std::uint64_t> find(std::span<const std::uint8_t> needle,
                                                    bool forward, std::uint64_t from,
                                                    std::uint64_t to) const;

    InputFile(std::filesystem::path path, Native fd, std::uint64_t size)
        : m_path(std::move(path)), m_fd(fd), m_size(size) {}
    static void close(Native fd);

    std::filesystem::path m_path;
    Native m_fd = none;
    std::uint64_t m_size = 0;
};

} // namespace orvistan::storage
