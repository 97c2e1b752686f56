#include "storage/cancel.h"
#include "storage/inputfile.h"
#include "storage/inputfileplatform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvistan::storage {
namespace {

[[noreturn]] void failRead(const std::filesystem::path& path, std::error_code reason) {
    throw FileError(FileError::Operation::Read, path, reason);
}

[[noreturn]] void failRead(const std::filesystem::path& path, int error) {
    failRead(path, {error, std::generic_category()});
}

} // namespace

std::optional<std::uint64_t> addressSpaceLimit() {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        return static_cast<std::uint64_t>(space.rlim_cur);
    return std::nullopt;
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

void InputFile::close(Native fd) {
    ::close(fd);
}

void InputFile::readInto(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (into.empty())
        return;
    if (offset > m_size || into.size() > m_size - offset || m_fd < 0)
        failRead(m_path, FileError::cutShort());
    // Every pass over a program reads through here a slice at a time.
    checkCancelled(into.size());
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

} // namespace orvistan::storage
