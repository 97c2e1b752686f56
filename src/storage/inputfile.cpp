#include "storage/inputfile.h"

#include "storage/tuning.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvistan::storage {
namespace {

[[noreturn]] void failRead(const std::filesystem::path& path, std::error_code reason) {
    throw FileError(FileError::Operation::Read, path, reason);
}

[[noreturn]] void failRead(const std::filesystem::path& path, int error) {
    failRead(path, {error, std::generic_category()});
}

// Large enough that the system call per slice costs nothing, small enough that searching a
// program of any size stays within a few MiB.
constexpr std::size_t defaultSlice = std::size_t{4} << 20;
std::atomic<std::size_t> sliceSetting{defaultSlice};

// The needle byte the scan jumps to with memchr: programs are full of 0x00 and 0xFF, so the
// first byte that is neither finds the fewest false starts (0x28 for an image header).
std::size_t anchorOf(std::span<const std::uint8_t> needle) {
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (needle[i] != 0x00 && needle[i] != 0xFF)
            return i;
    return 0;
}

// The first start s in [0, n - m] where needle matches; n >= m.
std::optional<std::size_t> searchForward(const std::uint8_t* text, std::size_t n,
                                         std::span<const std::uint8_t> needle, std::size_t anchor) {
    const std::size_t m = needle.size();
    const std::size_t starts = n - m + 1;
    const std::uint8_t key = needle[anchor];
    std::size_t s = 0;
    while (s < starts) {
        const void* hit = std::memchr(text + anchor + s, key, starts - s);
        if (hit == nullptr)
            return std::nullopt;
        s = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text) - anchor;
        if (std::memcmp(text + s, needle.data(), m) == 0)
            return s;
        ++s;
    }
    return std::nullopt;
}

// The last start s in [0, n - m] where needle matches; n >= m.
std::optional<std::size_t> searchBackward(const std::uint8_t* text, std::size_t n,
                                          std::span<const std::uint8_t> needle,
                                          std::size_t anchor) {
    const std::size_t m = needle.size();
    const std::uint8_t key = needle[anchor];
    std::size_t starts = n - m + 1; // candidates are [0, starts)
    while (starts > 0) {
        const void* hit = ::memrchr(text + anchor, key, starts);
        if (hit == nullptr)
            return std::nullopt;
        const auto s =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text) - anchor;
        if (std::memcmp(text + s, needle.data(), m) == 0)
            return s;
        starts = s;
    }
    return std::nullopt;
}

} // namespace

void tuning::setSearchSlice(std::size_t bytes) {
    sliceSetting.store(std::max<std::size_t>(bytes, 1));
}

std::size_t tuning::searchSlice() {
    return sliceSetting.load();
}

InputFile InputFile::open(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO without a writer cannot hold the open; it is refused just after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all; say what it is rather than "No such device".
        struct stat info {};
        if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            failRead(path, FileError::notRegular());
        failRead(path, error);
    }
    InputFile file(path, fd, 0);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failRead(path, errno);
    if (S_ISDIR(info.st_mode))
        failRead(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        failRead(path, FileError::notRegular());
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        failRead(path, errno);
    file.m_size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

InputFile InputFile::openOrEmpty(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        // A dangling link is refused: it names a file, just not one that is there.
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
            return InputFile(path, -1, 0);
    }
    return open(path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
    }
    return *this;
}

InputFile::~InputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void InputFile::readInto(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (into.empty())
        return;
    if (offset > m_size || into.size() > m_size - offset || m_fd < 0)
        failRead(m_path, FileError::cutShort());
    std::size_t filled = 0;
    while (filled < into.size()) {
        const auto n = ::pread(m_fd, into.data() + filled, into.size() - filled,
                               static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failRead(m_path, errno);
        // Shorter than when it was opened: offsets found so far may no longer mean anything.
        if (n == 0)
            failRead(m_path, FileError::cutShort());
        filled += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> InputFile::read(std::uint64_t offset, std::size_t length) const {
    if (offset >= m_size)
        return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - offset));
    std::vector<std::uint8_t> bytes(length);
    readInto(offset, bytes);
    return bytes;
}

std::vector<std::uint8_t> InputFile::readAll() const {
    return read(0, static_cast<std::size_t>(m_size));
}

// Slices overlap by needle.size() - 1 bytes, so a match across a border is seen whole in one
// window and none is seen twice; the buffer is made once and reused.
std::optional<std::uint64_t> InputFile::findFirst(std::span<const std::uint8_t> needle) const {
    const std::size_t m = needle.size();
    if (m == 0 || m > m_size)
        return std::nullopt;
    const std::size_t slice = tuning::searchSlice();
    const std::size_t anchor = anchorOf(needle);
    std::vector<std::uint8_t> window(slice + m - 1);
    std::size_t carried = 0; // window[0, carried) holds the bytes just before `at`
    for (std::uint64_t at = 0; at < m_size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(slice, m_size - at));
        readInto(at, std::span(window).subspan(carried, want));
        const std::size_t n = carried + want;
        if (n >= m) {
            if (const auto hit = searchForward(window.data(), n, needle, anchor))
                return at - carried + *hit;
        }
        at += want;
        const std::size_t keep = std::min(m - 1, n);
        std::memmove(window.data(), window.data() + n - keep, keep);
        carried = keep;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> InputFile::findLast(std::span<const std::uint8_t> needle) const {
    const std::size_t m = needle.size();
    if (m == 0 || m > m_size)
        return std::nullopt;
    const std::size_t slice = tuning::searchSlice();
    const std::size_t anchor = anchorOf(needle);
    std::vector<std::uint8_t> window(slice + m - 1);
    std::size_t carried = 0; // window[want, want + carried) holds the bytes just after `end`
    for (std::uint64_t end = m_size; end > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(slice, end));
        const std::uint64_t begin = end - want;
        std::memmove(window.data() + want, window.data(), carried);
        readInto(begin, std::span(window).first(want));
        const std::size_t n = want + carried;
        if (n >= m) {
            if (const auto hit = searchBackward(window.data(), n, needle, anchor))
                return begin + *hit;
        }
        carried = std::min(m - 1, n);
        end = begin;
    }
    return std::nullopt;
}

} // namespace orvistan::storage
