#include "storage/replace.h"
#include "storage/replaceplatform.h"

#include "storage/cancel.h"
#include "storage/tuning.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <limits>
#include <linux/fs.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <random>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace orvistan::storage {
namespace {

namespace fs = std::filesystem;
using tuning::CopyMethod;

std::atomic<CopyMethod> firstMethod{CopyMethod::Clone};
std::atomic<bool> namedTemporary{false};
thread_local CopyMethod lastMethod = CopyMethod::Clone;

std::error_code systemError(int error) {
    return {error, std::generic_category()};
}

// Closes on every way out, so no call returns with a file still open.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Where the target really is: its folder, held open so every later step works on the folder that
// was checked, and its name there.
struct Resolved {
    Descriptor folder;
    struct stat folderInfo {};
    std::string name;
    bool exists = false;
    struct stat info {};
};

class Failure {
public:
    explicit Failure(const fs::path& target) : m_target(target) {}
    [[noreturn]] void operator()(std::error_code reason) const {
        throw FileError(FileError::Operation::Write, m_target, reason);
    }
    [[noreturn]] void operator()(int error) const { (*this)(systemError(error)); }

private:
    const fs::path& m_target;
};

std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        parts.emplace_back(path.substr(at, end - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return parts;
}

Descriptor openFolder(int at, const char* name) {
    return Descriptor(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Walks the path one name at a time and follows every link itself, because a link the kernel
// never sees is a link its fs.protected_symlinks rule never checks: in a sticky world-writable
// folder (/tmp) a link is followed only when it belongs to the caller or to the folder's owner,
// so a link planted there by another user cannot aim an administrator's write at any file.
Resolved resolve(const fs::path& target) {
    const Failure fail(target);
    const std::string text = target.string();
    if (text.empty())
        fail(ENOENT);
    Descriptor folder = openFolder(AT_FDCWD, text.front() == '/' ? "/" : ".");
    if (!folder.valid())
        fail(errno);
    auto parts = componentsOf(text);
    const uid_t caller = ::geteuid();
    int links = 0;
    bool followedLast = false;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        if (part.empty() || part == "." || part == "..") {
            if (last) // the path names a folder
                fail(EISDIR);
            if (part == "..") {
                folder = openFolder(folder.get(), "..");
                if (!folder.valid())
                    fail(errno);
            }
            continue;
        }
        struct stat info {};
        if (::fstatat(folder.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            // A link that points nowhere is not a place to create a program.
            if (error != ENOENT || !last || followedLast)
                fail(error);
            Resolved resolved{std::move(folder), {}, std::move(part), false, {}};
            if (::fstat(resolved.folder.get(), &resolved.folderInfo) != 0)
                fail(errno);
            return resolved;
        }
        if (S_ISLNK(info.st_mode)) {
            struct stat folderInfo {};
            if (::fstat(folder.get(), &folderInfo) != 0)
                fail(errno);
            const bool shared =
                (folderInfo.st_mode & S_ISVTX) != 0 && (folderInfo.st_mode & S_IWOTH) != 0;
            if (shared && info.st_uid != caller && info.st_uid != folderInfo.st_uid)
                fail(FileError::untrustedLink());
            if (++links > 40)
                fail(ELOOP);
            std::string destination(static_cast<std::size_t>(info.st_size) + 1, '\0');
            for (;;) {
                const auto n = ::readlinkat(folder.get(), part.c_str(), destination.data(),
                                            destination.size());
                if (n < 0)
                    fail(errno);
                if (static_cast<std::size_t>(n) < destination.size()) {
                    destination.resize(static_cast<std::size_t>(n));
                    break;
                }
                destination.resize(destination.size() * 2);
            }
            if (destination.empty())
                fail(ENOENT);
            if (destination.front() == '/') {
                folder = openFolder(AT_FDCWD, "/");
                if (!folder.valid())
                    fail(errno);
            }
            auto more = componentsOf(destination);
            parts.insert(parts.begin(), more.begin(), more.end());
            followedLast = last;
            continue;
        }
        if (last) {
            Resolved resolved{std::move(folder), {}, std::move(part), true, info};
            if (::fstat(resolved.folder.get(), &resolved.folderInfo) != 0)
                fail(errno);
            return resolved;
        }
        if (!S_ISDIR(info.st_mode))
            fail(ENOTDIR);
        folder = openFolder(folder.get(), part.c_str());
        if (!folder.valid())
            fail(errno);
    }
    fail(EISDIR);
}

// The refusals, made before anything is written.
void refuseUnwritable(const Resolved& resolved, const Failure& fail) {
    if (resolved.exists) {
        const mode_t mode = resolved.info.st_mode;
        if (S_ISDIR(mode))
            fail(EISDIR);
        // As root, /dev/null replaced by a regular file would become the program.
        if (!S_ISREG(mode))
            fail(FileError::notRegular());
        // A file without its owner's write bit is read-only, even to an administrator.
        if ((mode & S_IWUSR) == 0)
            fail(EACCES);
        if (::faccessat(resolved.folder.get(), resolved.name.c_str(), W_OK, AT_EACCESS) != 0)
            fail(errno);
    }
    if (::faccessat(resolved.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        fail(errno);
    // In a sticky folder only the file's owner, the folder's owner or root may replace the name.
    const uid_t caller = ::geteuid();
    if (resolved.exists && (resolved.folderInfo.st_mode & S_ISVTX) != 0 && caller != 0 &&
        resolved.info.st_uid != caller && resolved.folderInfo.st_uid != caller)
        fail(EPERM);
}

mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

std::string userName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid))
        return entry->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid) {
    if (const group* entry = ::getgrgid(gid))
        return entry->gr_name;
    return std::to_string(gid);
}

// Hands the new file to the old one's owner and group as far as the caller may, and says what
// could not be kept. Set-ID bits are dropped with an owner or group that changes, so the new
// file never runs with rights its old owner never gave.
mode_t keepOwnership(int fd, const fs::path& target, const struct stat& old, mode_t mode,
                     std::vector<std::string>& notes) {
    // Compared with what the new file really got: a set-group-ID folder gives its own group.
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        now = {};
    bool ownerKept = now.st_uid == old.st_uid;
    bool groupKept = now.st_gid == old.st_gid;
    if (!ownerKept && ::fchown(fd, old.st_uid, old.st_gid) == 0) {
        ownerKept = true;
        groupKept = true;
    }
    if (!groupKept && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        groupKept = true;
    if (::fstat(fd, &now) != 0)
        now = {};
    if (!ownerKept) {
        mode &= ~mode_t{S_ISUID};
        notes.push_back("The owner of " + target.string() +
                        " could not be kept: it now belongs to " + userName(now.st_uid) + ".");
    }
    if (!groupKept) {
        mode &= ~mode_t{S_ISGID};
        notes.push_back("The group of " + target.string() +
                        " could not be kept: it now belongs to group " + groupName(now.st_gid) +
                        ".");
    }
    return mode;
}

// The ACL (the mode's group bits are only its mask) and the user's own attributes. An ACL that
// cannot be carried over fails the write: without it the group bits alone would grant the whole
// group what the mask allows.
void keepAttributes(int fd, const Resolved& resolved, const fs::path& target, const Failure& fail,
                    std::vector<std::string>& notes) {
    Descriptor old(::openat(resolved.folder.get(), resolved.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const std::string viaFolder =
        "/proc/self/fd/" + std::to_string(resolved.folder.get()) + "/" + resolved.name;
    auto list = [&](char* into, std::size_t room) {
        return old.valid() ? ::flistxattr(old.get(), into, room)
                           : ::llistxattr(viaFolder.c_str(), into, room);
    };
    auto get = [&](const char* name, void* into, std::size_t room) {
        return old.valid() ? ::fgetxattr(old.get(), name, into, room)
                           : ::lgetxattr(viaFolder.c_str(), name, into, room);
    };
    std::string names;
    for (;;) {
        const auto need = list(nullptr, 0);
        if (need < 0) {
            if (errno == ENOTSUP)
                return;
            fail(errno);
        }
        names.assign(static_cast<std::size_t>(need), '\0');
        const auto got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE)
            fail(errno);
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        const bool acl = name == "system.posix_acl_access";
        if (!acl && name.rfind("user.", 0) != 0)
            continue;
        int error = 0;
        for (;;) {
            const auto need = get(name.c_str(), nullptr, 0);
            if (need < 0) {
                error = errno;
                break;
            }
            value.resize(static_cast<std::size_t>(need));
            const auto size = get(name.c_str(), value.data(), value.size());
            if (size >= 0) {
                value.resize(static_cast<std::size_t>(size));
                break;
            }
            if (errno != ERANGE) {
                error = errno;
                break;
            }
        }
        if (error == ENODATA)
            continue; // removed meanwhile
        if (error == 0 && ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
            error = errno;
        if (error == 0)
            continue;
        if (acl)
            fail(error);
        notes.push_back("The attribute " + name + " of " + target.string() +
                        " could not be kept: " + systemError(error).message() + ".");
    }
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t length, std::uint64_t offset,
              const Failure& fail) {
    while (length > 0) {
        const auto n = ::pwrite(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        if (n == 0)
            fail(ENOSPC);
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

bool unsupported(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
           error == ENOSYS || error == EBADF || error == ETXTBSY || error == EPERM;
}

// Brings the source's first `length` bytes into the new file: a clone shares the source's blocks
// and costs no copy at all; copy_file_range copies inside the kernel; read and write in slices
// work everywhere. Each falls back to the next where the filesystem refuses it.
void copySource(const InputFile& source, int into, std::uint64_t length, const Failure& fail) {
    CopyMethod method = firstMethod.load();
    std::uint64_t done = 0;
    if (method == CopyMethod::Clone) {
        // A clone takes the whole source; a shorter result is cut after it.
        if (::ioctl(into, FICLONE, source.descriptor()) == 0) {
            // A clone takes the file as it is now: one cut since it was opened is not the file
            // that was searched.
            struct stat cloned {};
            if (::fstat(into, &cloned) != 0)
                fail(errno);
            if (static_cast<std::uint64_t>(cloned.st_size) < source.size())
                throw FileError(FileError::Operation::Read, source.path(), FileError::cutShort());
            lastMethod = CopyMethod::Clone;
            return;
        }
        if (!unsupported(errno))
            fail(errno);
        method = CopyMethod::CopyRange;
    }
    if (method == CopyMethod::CopyRange) {
        while (done < length) {
            auto in = static_cast<off_t>(done);
            auto out = static_cast<off_t>(done);
            // Chunks small enough that a cancel is seen within a moment.
            checkCancelled();
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 64u << 20));
            const auto n = ::copy_file_range(source.descriptor(), &in, into, &out, chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && unsupported(errno))
                break;
            if (n < 0)
                fail(errno);
            if (n == 0)
                throw FileError(FileError::Operation::Read, source.path(), FileError::cutShort());
            done += static_cast<std::uint64_t>(n);
            checkCancelled(static_cast<std::uint64_t>(n));
        }
        if (done == length) {
            lastMethod = CopyMethod::CopyRange;
            return;
        }
    }
    lastMethod = CopyMethod::ReadWrite;
    constexpr std::size_t slice = std::size_t{1} << 20;
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(slice, length - done)));
    while (done < length) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(slice, length - done));
        source.readInto(done, std::span(buffer).first(want));
        writeAll(into, buffer.data(), want, done, fail);
        done += want;
    }
}

constexpr std::string_view temporaryPrefix = ".orvistan-";
constexpr std::size_t temporaryRandom = 10;

bool isTemporaryName(std::string_view name) {
    if (name.size() != temporaryPrefix.size() + temporaryRandom ||
        name.substr(0, temporaryPrefix.size()) != temporaryPrefix)
        return false;
    return std::all_of(name.begin() + temporaryPrefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

std::string temporaryName() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Short and independent of the target's name, so any name that fits its folder works.
    std::string name(temporaryPrefix);
    auto bits = generator();
    for (std::size_t i = 0; i < temporaryRandom; ++i, bits /= 36)
        name += digits[bits % 36];
    return name;
}

// Catchable signals wait while the new file has a temporary name, so Ctrl+C between the link
// and the rename cannot leave that name behind.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &m_saved);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }

private:
    sigset_t m_saved{};
};

// One watched name: its state is unused, armed, or taken by the handler.
struct WatchedName {
    std::atomic<int> state{0};
    int folder = -1;
    char name[32]{};
};
static_assert(std::atomic<int>::is_always_lock_free);

// A named temporary file outlives its writer when a signal ends the process, because no
// destructor runs then. While one exists, the signals whose default action ends the process at
// once remove its name first, then end it as they would have; a signal the program handles or
// ignores itself is left to the program, which lives on and removes the file as on any failure.
// The handler touches only a fixed table and calls only async-signal-safe functions, so it is
// right on whichever thread the signal lands, with replaces running on several threads.
class TemporaryNames {
public:
    TemporaryNames() = default;
    TemporaryNames(const TemporaryNames&) = delete;
    TemporaryNames& operator=(const TemporaryNames&) = delete;
    ~TemporaryNames() { forget(); }

    // Where the table is full the name is not watched, and the next replace removes it.
    void watch(int folder, const std::string& name) {
        if (m_slot != nullptr || name.size() >= sizeof(WatchedName::name))
            return;
        const std::scoped_lock lock(guard);
        for (auto& slot : table) {
            if (slot.state.load() != unused)
                continue;
            slot.folder = folder;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            if (holders++ == 0)
                install();
            slot.state.store(armed);
            m_slot = &slot;
            return;
        }
    }

    void forget() {
        if (m_slot == nullptr)
            return;
        const std::scoped_lock lock(guard);
        // A slot the handler has taken stays taken: the process is ending, and its name is
        // being read there.
        int expected = armed;
        m_slot->state.compare_exchange_strong(expected, unused);
        m_slot = nullptr;
        if (--holders == 0)
            restore();
    }

private:
    static constexpr int caught[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    static constexpr int unused = 0;
    static constexpr int armed = 1;
    static constexpr int taken = 2;

    static void install() {
        owner.store(::getpid());
        struct sigaction ours {};
        ours.sa_handler = &removeAndEnd;
        sigemptyset(&ours.sa_mask);
        for (const int signal : caught)
            sigaddset(&ours.sa_mask, signal);
        for (std::size_t i = 0; i < std::size(caught); ++i) {
            struct sigaction now {};
            installed[i] = ::sigaction(caught[i], nullptr, &now) == 0 &&
                           (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL;
            if (installed[i]) {
                previous[i] = now;
                installed[i] = ::sigaction(caught[i], &ours, nullptr) == 0;
            }
        }
    }

    // Puts back what was there, unless the program has set a handler of its own meanwhile.
    static void restore() {
        for (std::size_t i = 0; i < std::size(caught); ++i) {
            struct sigaction now {};
            if (installed[i] && ::sigaction(caught[i], nullptr, &now) == 0 &&
                (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == &removeAndEnd)
                ::sigaction(caught[i], &previous[i], nullptr);
            installed[i] = false;
        }
    }

    static void removeAndEnd(int signal) {
        const int saved = errno;
        // A child forked without exec inherits the table, but the names are its parent's.
        for (auto& slot : table) {
            if (::getpid() != owner.load())
                break;
            int expected = armed;
            if (slot.state.compare_exchange_strong(expected, taken))
                ::unlinkat(slot.folder, slot.name, 0);
        }
        for (std::size_t i = 0; i < std::size(caught); ++i) {
            if (caught[i] == signal)
                ::sigaction(signal, &previous[i], nullptr);
        }
        // Blocked until this handler returns, then delivered with the old action.
        ::raise(signal);
        errno = saved;
    }

    static inline WatchedName table[8];
    static inline struct sigaction previous[std::size(caught)]{};
    static inline bool installed[std::size(caught)]{};
    static inline std::mutex guard;
    static inline int holders = 0;
    static inline std::atomic<pid_t> owner{0};

    WatchedName* m_slot = nullptr;
};

// A writer holds a lock on its new file for as long as the file has a temporary name, and the
// kernel drops the lock when the writer dies. So a temporary name whose file can be locked
// belongs to a writer that was killed between naming its file and renaming it: the next replace
// in the folder removes it. Only the caller's own files are touched.
void removeAbandoned(int folder) {
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing == nullptr)
        return;
    const uid_t caller = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        Descriptor file(::openat(folder, entry->d_name,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != caller || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat now {};
        if (::fstatat(folder, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == info.st_ino && now.st_dev == info.st_dev)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

// The new file under construction. An unnamed one (O_TMPFILE) vanishes by itself when the
// process dies before it is named; a named one, where the filesystem has no unnamed files, is
// removed on every failure this process sees, and after a kill by the next replace.
class NewFile {
public:
    // unnamedMode: the mode an unnamed file is made with (the umask and a default ACL of the
    // folder apply to it as to any new file); a named one is made 0600, as nobody else may open
    // it before it has its final mode.
    NewFile(const Resolved& resolved, const Failure& fail, mode_t unnamedMode)
        : m_resolved(resolved), m_fail(fail) {
        const int folder = resolved.folder.get();
        removeAbandoned(folder);
        if (!namedTemporary.load() && linkable()) {
            m_fd = Descriptor(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, unnamedMode));
            if (m_fd.valid()) {
                (void)::flock(m_fd.get(), LOCK_EX);
                return;
            }
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                fail(errno);
        }
        for (int attempt = 0; attempt < 32; ++attempt) {
            std::string name = temporaryName();
            // A signal that comes between the making of the name and its watching waits for it.
            const SignalsHeld held;
            m_fd = Descriptor(::openat(folder, name.c_str(),
                                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (m_fd.valid()) {
                (void)::flock(m_fd.get(), LOCK_EX);
                // Another replace in the folder may have locked the file first, between its making
                // and the lock, and removed it as abandoned: then the name is no longer this file.
                if (holdsName(folder, name.c_str())) {
                    m_name = std::move(name);
                    m_watched.watch(folder, m_name);
                    return;
                }
                m_fd.reset();
                continue;
            }
            if (errno != EEXIST)
                fail(errno);
        }
        fail(EEXIST);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (!m_name.empty())
            ::unlinkat(m_resolved.folder.get(), m_name.c_str(), 0);
        m_watched.forget();
    }

    [[nodiscard]] int get() const { return m_fd.get(); }
    [[nodiscard]] bool unnamed() const { return m_name.empty(); }

    // Puts the finished file in the target's place in one step: a reader sees the old file or
    // the new one, never a part.
    void land() {
        const int folder = m_resolved.folder.get();
        const char* target = m_resolved.name.c_str();
        SignalsHeld held;
        if (m_name.empty()) {
            // A new target takes its name at once; one that appeared meanwhile is replaced.
            if (!m_resolved.exists) {
                if (linkAs(target))
                    return;
                if (errno != EEXIST)
                    m_fail(errno);
            }
            for (int attempt = 0; attempt < 32 && m_name.empty(); ++attempt) {
                std::string name = temporaryName();
                if (linkAs(name.c_str()))
                    m_name = std::move(name);
                else if (errno != EEXIST)
                    m_fail(errno);
            }
            if (m_name.empty())
                m_fail(EEXIST);
        }
        if (::renameat(folder, m_name.c_str(), folder, target) != 0)
            m_fail(errno);
        m_name.clear();
        m_watched.forget();
    }

private:
    static bool linkable() { return ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0; }

    [[nodiscard]] bool holdsName(int folder, const char* name) const {
        struct stat opened {};
        struct stat named {};
        if (::fstat(m_fd.get(), &opened) != 0)
            m_fail(errno);
        if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                m_fail(errno);
            return false;
        }
        return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    }

    bool linkAs(const char* name) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd.get());
        if (::linkat(AT_FDCWD, self.c_str(), m_resolved.folder.get(), name, AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        return ::linkat(m_fd.get(), "", m_resolved.folder.get(), name, AT_EMPTY_PATH) == 0;
    }

    const Resolved& m_resolved;
    const Failure& m_fail;
    Descriptor m_fd;
    std::string m_name;
    TemporaryNames m_watched;
};

// Owner, mode and ACL are final before the first byte goes in, and never wider than they will be,
// so nobody can open the new program in between and keep access to it. The set-ID bits alone
// come last: the kernel clears them on every write, cut and clone by a writer that lacks the
// right to keep them (every user but root), so set earlier they would be lost without a word.
void finish(NewFile& file, const Resolved& resolved, const fs::path& target,
            const InputFile* source, std::uint64_t length, std::span<const PatchView> patches,
            const Failure& fail, ReplaceOutcome& outcome) {
    constexpr mode_t setIds = S_ISUID | S_ISGID;
    const int fd = file.get();
    mode_t mode = 0;
    if (resolved.exists) {
        // An ACL inherited from the folder is not the old file's.
        (void)::fremovexattr(fd, "system.posix_acl_access");
        mode =
            keepOwnership(fd, target, resolved.info, resolved.info.st_mode & 07777, outcome.notes);
        if (::fchmod(fd, mode & ~setIds) != 0)
            fail(errno);
        keepAttributes(fd, resolved, target, fail, outcome.notes);
    }
    if (source != nullptr)
        copySource(*source, fd, std::min(source->size(), length), fail);
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0)
        fail(errno);
    for (const auto& patch : patches)
        writeAll(fd, patch.bytes.data(), patch.bytes.size(), patch.offset, fail);
    if ((mode & setIds) != 0) {
        if (::fchmod(fd, mode) != 0)
            fail(errno);
        // The kernel takes the set-group-ID bit away from a writer outside the file's group
        // without an error: the group a set-group-ID folder gives is not one the writer is in.
        struct stat now {};
        if (::fstat(fd, &now) != 0)
            fail(errno);
        if ((mode & S_ISUID) != 0 && (now.st_mode & S_ISUID) == 0)
            outcome.notes.push_back("The set-user-ID bit of " + target.string() +
                                    " could not be kept.");
        if ((mode & S_ISGID) != 0 && (now.st_mode & S_ISGID) == 0)
            outcome.notes.push_back("The set-group-ID bit of " + target.string() +
                                    " could not be kept.");
    }
    if (::fsync(fd) != 0)
        fail(errno);
    // The last moment a cancel can keep the old file: after the rename the new one is whole.
    checkCancelled();
    file.land();
    noteLanded();

    // The rename lives in the folder; flush that too so it survives a crash.
    Descriptor folder(::openat(resolved.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        (void)::fsync(folder.get());
}

} // namespace

void tuning::setFirstCopyMethod(CopyMethod method) {
    firstMethod.store(method);
}

CopyMethod tuning::lastCopyMethod() {
    return lastMethod;
}

void tuning::setNamedTemporary(bool named) {
    namedTemporary.store(named);
}

ReplaceOutcome replacePatched(const fs::path& target, const InputFile* source, std::uint64_t length,
                              std::span<const PatchView> patches) {
    const Failure fail(target);
    const Resolved resolved = resolve(target);
    refuseUnwritable(resolved, fail);

    // The size limit binds root too, and the kernel kills a writer that passes it: refuse first.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        length > limit.rlim_cur)
        fail(EFBIG);
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        fail(EFBIG);

    if (source != nullptr && !source->exists())
        source = nullptr;
    ReplaceOutcome outcome;
    if (resolved.exists) {
        NewFile file(resolved, fail, 0600);
        finish(file, resolved, target, source, length, patches, fail, outcome);
    } else {
        // As cp makes a new file: the source's permission bits, no set-ID bits, less the umask
        // (or as the folder's default ACL says).
        mode_t from = 0666;
        struct stat info {};
        if (source != nullptr && ::fstat(source->descriptor(), &info) == 0)
            from = info.st_mode & 0777;
        NewFile file(resolved, fail, from);
        if (!file.unnamed() && ::fchmod(file.get(), from & ~currentUmask()) != 0)
            fail(errno);
        finish(file, resolved, target, source, length, patches, fail, outcome);
    }
    return outcome;
}

void refuseTarget(const std::filesystem::path& target) {
    const Failure fail(target);
    refuseUnwritable(resolve(target), fail);
}

} // namespace orvistan::storage
