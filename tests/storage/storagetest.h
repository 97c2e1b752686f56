#pragma once

#include "storage/bytestring.h"
#include "storage/tuning.h"
#include "storagehelpers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <optional>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvistan::test {

inline std::set<std::string> entriesOf(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs body in a child process that has become another user (the caller must be root), and
// gives back what body returned. A crash or a failed switch comes back as a text saying so.
// Runs body in a forked child and gives back what it returned, or "the child died".
inline std::string inChild(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string answer = body();
        (void)!::write(pipeFds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return "the child died";
    return answer;
}

inline std::string asUser(uid_t uid, gid_t gid, std::vector<gid_t> groups,
                          const std::function<std::string()>& body) {
    return inChild([&] {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            return std::string("could not become the other user");
        return body();
    });
}

// A filesystem of its own, mounted for one test: a small tmpfs to run out of space on, or an
// XFS image with reflinks to clone on. Needs root and a system that lets it mount; where either
// is missing, reason() says why and the test skips.
class ScratchMount {
public:
    enum class Kind { SmallTmpfs, XfsReflink };

    explicit ScratchMount(Kind kind, std::size_t tmpfsBytes = std::size_t{2} << 20) {
        if (::geteuid() != 0) {
            m_reason = "needs root to mount";
            return;
        }
        std::filesystem::create_directory(m_dir / "mnt");
        const std::string mountPoint = (m_dir / "mnt").string();
        if (kind == Kind::SmallTmpfs) {
            const std::string options = "size=" + std::to_string(tmpfsBytes);
            if (::mount("orvistan-test", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                m_reason = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
                return;
            }
        } else {
            const std::string image = (m_dir / "xfs.img").string();
            const std::string make = "truncate -s 512M '" + image +
                                     "' && mkfs.xfs -q -m reflink=1 '" + image +
                                     "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" +
                                     mountPoint + "' 2>/dev/null";
            if (std::system(make.c_str()) != 0) {
                m_reason = "cannot make and loop-mount an XFS image with reflinks here";
                return;
            }
        }
        m_mounted = true;
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    ~ScratchMount() {
        if (m_mounted)
            ::umount2((m_dir / "mnt").c_str(), MNT_DETACH);
    }

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    [[nodiscard]] std::filesystem::path path() const { return m_dir / "mnt"; }

private:
    TempDir m_dir;
    bool m_mounted = false;
    std::string m_reason;
};

// Whether the file shares any extent with another file: proof that it was cloned, not copied.
inline bool sharesExtents(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr std::size_t count = 64;
    std::vector<std::uint8_t> storage(sizeof(fiemap) + count * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(storage.data());
    map->fm_start = 0;
    map->fm_length = ~std::uint64_t{0};
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = count;
    bool shared = false;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i)
            shared = shared || (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
    }
    ::close(fd);
    return shared;
}

// A slice size and a thread count that a test of the searches and passes runs under, set before
// it and put back after it, with a folder of its own.
struct Split {
    std::size_t slice;
    std::size_t threads;
};

class SplitTest : public testing::TestWithParam<Split> {
protected:
    void SetUp() override {
        storage::tuning::setSearchSlice(GetParam().slice);
        storage::tuning::setSearchThreads(GetParam().threads);
    }

    TuningReset m_reset;
    TempDir m_dir;
};

inline std::string splitName(const testing::TestParamInfo<Split>& row) {
    return "Slice" + std::to_string(row.param.slice) + "Threads" +
           std::to_string(row.param.threads);
}

inline const char* copyMethodName(storage::tuning::CopyMethod method) {
    switch (method) {
    case storage::tuning::CopyMethod::Clone:
        return "Clone";
    case storage::tuning::CopyMethod::CopyRange:
        return "CopyRange";
    case storage::tuning::CopyMethod::ReadWrite:
        return "ReadWrite";
    }
    return "Unknown";
}

} // namespace orvistan::test
