#include "storage/modfileaccess.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace orvistan::modFileAccess {
namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

[[noreturn]] void fail(FileError::Operation operation, const std::filesystem::path& path,
                       std::error_code reason) {
    throw FileError(operation, path, reason);
}

// Closes on every path out, so no routine returns with a file still open.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    // Closing reports late write errors (NFS, quotas), so the writer checks it.
    [[nodiscard]] bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
    static std::mt19937_64 generator{std::random_device{}()};
    const auto suffix = std::to_string(generator() & 0xffffffffffULL);
    auto name = "." + target.filename().string() + ".orvistan-" + suffix;
    return target.parent_path() / name;
}

} // namespace

ByteString ReadWholeFile(const std::filesystem::path& path) {
    constexpr auto Read = FileError::Operation::Read;
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return {};
        fail(Read, path, lastError());
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        fail(Read, path, lastError());
    if (S_ISDIR(info.st_mode))
        fail(Read, path, std::make_error_code(std::errc::is_a_directory));

    ByteString bytes(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    auto readSome = [&](std::uint8_t* into, std::size_t room) -> std::size_t {
        for (;;) {
            const auto n = ::read(file.get(), into, room);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                fail(Read, path, lastError());
        }
    };
    while (filled < bytes.size()) {
        const auto n = readSome(bytes.data() + filled, bytes.size() - filled);
        if (n == 0)
            break;
        filled += n;
    }
    // A file that grew since fstat is read to its real end.
    if (filled == bytes.size()) {
        std::uint8_t more[65536];
        while (const auto n = readSome(more, sizeof more)) {
            bytes.insert(bytes.end(), more, more + n);
            filled += n;
        }
    }
    bytes.resize(filled);
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, const ByteString& bytes) {
    constexpr auto Write = FileError::Operation::Write;

    // A link is followed, so the file it names is replaced and the link itself stays.
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        target = std::filesystem::canonical(path, ec);
        if (ec)
            fail(Write, path, ec);
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        fail(Write, path, lastError());
    if (exists) {
        if (S_ISDIR(old.st_mode))
            fail(Write, path, std::make_error_code(std::errc::is_a_directory));
        // A file without its owner's write bit is read-only, even to an administrator.
        if ((old.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0)
            fail(Write, path, std::make_error_code(std::errc::permission_denied));
    }

    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryBeside(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fail(Write, path, lastError());
    Descriptor file(fd);

    auto abandon = [&](std::error_code reason) {
        (void)file.close();
        ::unlink(temporary.c_str());
        fail(Write, path, reason);
    };

    if (exists) {
        if (::fchmod(file.get(), old.st_mode & 07777) != 0)
            abandon(lastError());
        // Best effort: only a privileged writer can hand the file back to its owner.
        if (::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
        }
    }
    // Written in slices, each handed to the disk at once, so the final flush has little left to
    // do and a large program is on disk about as soon as it is copied.
    constexpr std::size_t slice = std::size_t{16} << 20;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const std::size_t want = std::min(slice, bytes.size() - written);
        const auto n = ::write(file.get(), bytes.data() + written, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            abandon(lastError());
#ifdef SYNC_FILE_RANGE_WRITE
        (void)::sync_file_range(file.get(), static_cast<off_t>(written), n, SYNC_FILE_RANGE_WRITE);
#endif
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0)
        abandon(lastError());
    if (!file.close()) {
        const auto reason = lastError();
        ::unlink(temporary.c_str());
        fail(Write, path, reason);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const auto reason = lastError();
        ::unlink(temporary.c_str());
        fail(Write, path, reason);
    }
    // The rename itself lives in the folder; flush that too so it survives a crash.
    const auto folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        (void)::fsync(dir.get());
}

} // namespace orvistan::modFileAccess
