/*
 * Runs the drawing of one picture in a separate process and talks to it over three pipes: requests
 * out, replies and remarks back. Child::start puts the picture in a sealed memory file, spawns the
 * program and sets its limits before the caller gets a Child to send through. While receive waits
 * for replies it also empties the remarks pipe, so that neither side stalls. finish ends the
 * exchange, waits until the deadline, kills what is left and sorts the exit status into an Ending;
 * the destructor calls it if the caller has not.
 */
#include "decode/launch.h"

#include "decode/drawprotocol.h"
#include "decode/picturelimits.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

extern char** environ;

namespace orvistan::decode {
namespace {

// What of the libraries' remarks is kept, to tell a memory failure from another crash.
constexpr std::size_t keptRemarks = 4096;

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

// A descriptor above the ones the child's are moved to, so that no move lands on itself (a
// move onto itself would keep close-on-exec).
int above(int fd) {
    // Takes over fd: it is closed once duplicated, even when the duplication fails and -1 comes
    // back. With every source above pictureFd, no dup2 in the child can overwrite a descriptor
    // that is still to be moved.
    if (fd < 0 || fd > protocol::pictureFd)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, protocol::pictureFd + 1);
    ::close(fd);
    return moved;
}

// Leaves -1 behind, so closing the same variable again does nothing.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int sealedPicture(std::span<const std::uint8_t> picture) {
    // Without MFD_ALLOW_SEALING the file would refuse the seals added below.
    const int fd = ::memfd_create("orvistan-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < picture.size()) {
        const ssize_t put = ::write(fd, picture.data() + done, picture.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(put);
    }
    // The seals come after the last write, since F_SEAL_WRITE refuses later ones; F_SEAL_SEAL then
    // fixes the set. The file offset stays at the picture's end, and the child's duplicate shares
    // it.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int remainingMs(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative timeout as waiting forever. Part milliseconds
    // are dropped: 0.9 ms left gives 0.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// The draw process started with its four descriptors at the protocol's numbers and nothing else,
// default signal handling, and the command's environment with librsvg's worker threads set: each
// takes a stack the memory limit counts. Its pid, or minus the reason's errno.
pid_t spawnDrawProcess(const std::filesystem::path& program, const std::array<int, 4>& fds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], protocol::requestFd);
    posix_spawn_file_actions_adddup2(&actions, fds[1], protocol::replyFd);
    posix_spawn_file_actions_adddup2(&actions, fds[2], protocol::remarksFd);
    posix_spawn_file_actions_adddup2(&actions, fds[3], protocol::pictureFd);
    // Nothing else the command holds reaches the child, whatever a library left without
    // close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, protocol::pictureFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Ignored signals and the blocked mask would otherwise pass through exec to the child;
    // SIGXCPU, for one, must keep its default of ending the process.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>("orvistan-draw"), nullptr};
    const std::string threads = "RAYON_NUM_THREADS=" + std::to_string(limits::drawThreads);
    // Holds pointers into environ and threads, not copies, so both must stay unchanged until
    // posix_spawn returns. An inherited RAYON_NUM_THREADS is left out (18 is the length of the
    // name with its equals sign), so the child sees one value.
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (std::strncmp(*variable, "RAYON_NUM_THREADS=", 18) != 0)
            environment.push_back(*variable);
    environment.push_back(const_cast<char*>(threads.c_str()));
    environment.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error instead of setting errno. Negated, it cannot be mistaken for a
    // pid: ENOENT, 2, comes back as -2 and start turns it into 2 again.
    return spawned != 0 ? -spawned : pid;
}

// The kernel's limits, set before the child is sent anything to decode; 0 or the errno.
int limitDrawProcess(pid_t pid) {
    const rlimit memory{limits::drawMemory, limits::drawMemory};
    // The soft limit, 3 s, sends SIGXCPU, which finish reports as cpuLimit; the hard one, 4 s,
    // sends SIGKILL. Were they equal, the signal that names the cause could be lost.
    const rlimit cpu{limits::drawCpuSeconds, limits::drawCpuSeconds + 1};
    const rlimit nothing{0, 0};
    if (::prlimit(pid, RLIMIT_DATA, &memory, nullptr) != 0 ||
        ::prlimit(pid, RLIMIT_CPU, &cpu, nullptr) != 0 ||
        ::prlimit(pid, RLIMIT_CORE, &nothing, nullptr) != 0 ||
        ::prlimit(pid, RLIMIT_FSIZE, &nothing, nullptr) != 0)
        return errno;
    return 0;
}

} // namespace

std::unique_ptr<Child> Child::start(const std::filesystem::path& program,
                                    std::span<const std::uint8_t> picture, std::string& failure) {
    std::unique_ptr<Child> child(new Child);
    std::array<int, 2> requests{-1, -1}, replies{-1, -1}, remarks{-1, -1};
    int pictureFd = -1;
    // The error comes in as a value, because the closes may change errno. The child gets its
    // descriptors only at the end of start, so until then these variables are the sole owners.
    const auto fail = [&](int error) {
        for (int* fd : {&requests[0], &requests[1], &replies[0], &replies[1], &remarks[0],
                        &remarks[1], &pictureFd})
            closeFd(*fd);
        failure = systemReason(error);
        return nullptr;
    };
    if (::pipe2(requests.data(), O_CLOEXEC) != 0 || ::pipe2(replies.data(), O_CLOEXEC) != 0 ||
        ::pipe2(remarks.data(), O_CLOEXEC) != 0)
        return fail(errno);
    pictureFd = sealedPicture(picture);
    if (pictureFd < 0)
        return fail(errno);
    for (int* fd : {&requests[0], &requests[1], &replies[0], &replies[1], &remarks[0], &remarks[1],
                    &pictureFd})
        if ((*fd = above(*fd)) < 0)
            return fail(errno);

    const pid_t pid = spawnDrawProcess(program, {requests[0], replies[1], remarks[1], pictureFd});
    if (pid < 0)
        return fail(-pid);
    child->m_pid = pid;
    // A pidfd becomes readable when the process ends, which lets finish wait for the exit and the
    // pipes in one poll.
    child->m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (const int error = limitDrawProcess(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The process is already reaped and its pid may be reused, so the destructor's finish must
        // not signal or wait for it.
        child->m_pid = -1;
        return fail(error);
    }
    // While the command held a write end of replies or remarks, reading them would never reach the
    // end, even after the child had gone.
    closeFd(requests[0]);
    closeFd(replies[1]);
    closeFd(remarks[1]);
    closeFd(pictureFd);
    child->m_requests = requests[1];
    child->m_replies = replies[0];
    child->m_remarks = remarks[0];
    return child;
}

Child::~Child() {
    if (!m_finished)
        finish(std::chrono::steady_clock::now());
}

bool Child::send(std::span<const std::uint8_t> bytes) {
    // A child that has gone makes the write fail with EPIPE; the signal that comes with it is
    // kept from the command, which must not die of it.
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(m_requests, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ok = false;
            // The blocked SIGPIPE is now pending and would be delivered when the old mask returns;
            // sigtimedwait takes it off first, without waiting.
            if (errno == EPIPE) {
                const timespec now{0, 0};
                sigtimedwait(&pipe, nullptr, &now);
            }
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void Child::drainRemarks() {
    char buffer[4096];
    const ssize_t got = ::read(m_remarks, buffer, sizeof buffer);
    // At the end of the pipe poll would report a hang-up on every call, so the descriptor is
    // closed and dropped from the waits.
    if (got <= 0) {
        closeFd(m_remarks);
        return;
    }
    // Bytes past the cap are read and thrown away, which keeps the pipe empty. With 3000 kept and
    // 2000 read, room is 1096 and 904 are dropped.
    const std::size_t room = keptRemarks - std::min(keptRemarks, m_remarksKept.size());
    m_remarksKept.append(buffer, std::min(room, static_cast<std::size_t>(got)));
}

Child::Received Child::receive(std::span<std::uint8_t> out, Deadline deadline) {
    std::size_t done = 0;
    // Returns Ok only with out filled; after Ended or TimedOut its first bytes may already be
    // overwritten. Each round works out the time left anew, so interruptions and remarks do not
    // extend the deadline.
    while (done < out.size()) {
        pollfd fds[2] = {{m_replies, POLLIN, 0}, {m_remarks, POLLIN, 0}};
        const int ready = ::poll(fds, m_remarks >= 0 ? 2 : 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Received::Ended;
        if (ready == 0)
            return Received::TimedOut;
        if (m_remarks >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            drainRemarks();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(m_replies, out.data() + done, out.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return Received::Ended;
            done += static_cast<std::size_t>(got);
        }
    }
    return Received::Ok;
}

Ending Child::finish(Deadline deadline) {
    Ending ending;
    // Set first, so that the destructor does not finish a second time.
    m_finished = true;
    // The child reads end of file on its requests once this is closed, its sign that no more will
    // come.
    closeFd(m_requests);
    if (m_pid > 0) {
        // Whatever it still writes is read, so that it never blocks on a full pipe.
        bool ended = false;
        while (!ended && m_pidFd >= 0) {
            // poll skips negative descriptors, so a pipe closed in an earlier round can stay in
            // the array.
            pollfd fds[3] = {{m_pidFd, POLLIN, 0}, {m_remarks, POLLIN, 0}, {m_replies, POLLIN, 0}};
            const int ready = ::poll(fds, 3, remainingMs(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            if (fds[0].revents)
                ended = true;
            if (m_remarks >= 0 && fds[1].revents)
                drainRemarks();
            if (m_replies >= 0 && fds[2].revents) {
                char sink[4096];
                if (::read(m_replies, sink, sizeof sink) <= 0)
                    closeFd(m_replies);
            }
        }
        // The pid is still unreaped here, so it cannot belong to another process. A child that
        // exits just before the kill keeps its own exit status, though killedAtDeadline is set.
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ending.killedAtDeadline = true;
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            ending.signalled = true;
            ending.signal = WTERMSIG(status);
            ending.cpuLimit = ending.signal == SIGXCPU;
        } else if (WIFEXITED(status)) {
            ending.exitCode = WEXITSTATUS(status);
        }
        m_pid = -1;
    }
    if (m_remarks >= 0) {
        // What is left in the pipe, without waiting.
        ::fcntl(m_remarks, F_SETFL, O_NONBLOCK);
        drainRemarks();
    }
    closeFd(m_pidFd);
    closeFd(m_replies);
    closeFd(m_remarks);
    ending.remarks = std::move(m_remarksKept);
    return ending;
}

} // namespace orvistan::decode
