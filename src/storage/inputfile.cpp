#include "storage/inputfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvistan::storage {
namespace {

[[noreturn]] void failRead(const std::filesystem::path& path, int error) {
    throw FileError(FileError::Operation::Read, path, {error, std::generic_category()});
}

constexpr std::size_t sliceSize = std::size_t{4} << 20;

} // namespace

InputFile InputFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        failRead(path, errno);
    InputFile file(path, fd, 0);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failRead(path, errno);
    if (S_ISDIR(info.st_mode))
        failRead(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw FileError(FileError::Operation::Read, path, FileError::notRegular());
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

std::vector<std::uint8_t> InputFile::read(std::uint64_t offset, std::size_t length) const {
    if (offset >= m_size)
        return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - offset));
    std::vector<std::uint8_t> bytes(length);
    std::size_t filled = 0;
    while (filled < length) {
        const auto n = ::pread(m_fd, bytes.data() + filled, length - filled,
                               static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failRead(m_path, errno);
        if (n == 0) // cut short since it was opened: what is left reads as nothing
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

std::vector<std::uint8_t> InputFile::readAll() const {
    return read(0, static_cast<std::size_t>(m_size));
}

std::optional<std::uint64_t> InputFile::findFirst(std::span<const std::uint8_t> needle) const {
    if (needle.empty() || needle.size() > m_size)
        return std::nullopt;
    const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
    for (std::uint64_t at = 0; at + needle.size() <= m_size;) {
        const auto slice = read(at, sliceSize + needle.size() - 1);
        const auto hit = std::search(slice.begin(), slice.end(), searcher);
        if (hit != slice.end())
            return at + static_cast<std::uint64_t>(hit - slice.begin());
        if (slice.size() < needle.size())
            break;
        at += slice.size() - (needle.size() - 1);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> InputFile::findLast(std::span<const std::uint8_t> needle) const {
    if (needle.empty() || needle.size() > m_size)
        return std::nullopt;
    std::uint64_t end = m_size; // slices are [begin, end), overlapping by needle.size() - 1
    for (;;) {
        const std::uint64_t begin = end > sliceSize ? end - sliceSize : 0;
        const auto slice = read(begin, static_cast<std::size_t>(end - begin));
        const auto rtext = std::make_reverse_iterator(slice.end());
        const auto rtextEnd = std::make_reverse_iterator(slice.begin());
        const auto hit = std::search(
            rtext, rtextEnd, std::boyer_moore_horspool_searcher(needle.rbegin(), needle.rend()));
        if (hit != rtextEnd) {
            const auto lastByte = static_cast<std::uint64_t>(rtextEnd - hit) - 1;
            return begin + lastByte - (needle.size() - 1);
        }
        if (begin == 0)
            return std::nullopt;
        end = begin + needle.size() - 1;
    }
}

} // namespace orvistan::storage
