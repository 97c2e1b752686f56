#include "decode/sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

// The filter closes once the picture is read and the libraries have loaded what they load from
// files, so nothing a picture makes a library do can reach a file, the network or another
// program. Opening a file to read it fails softly (a font that was not loaded is drawn without),
// as does any call not listed; what no drawing ever does (writing a file, a socket, a new
// process, another process's memory) ends the process at once.
namespace orvistan::decode {
namespace {

// What allocation, threads, pipe I/O, time and the end of the process need.
constexpr int allowed[] = {
    SCMP_SYS(read),
    SCMP_SYS(write),
    SCMP_SYS(readv),
    SCMP_SYS(writev),
    SCMP_SYS(pread64),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),
    SCMP_SYS(lseek),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    SCMP_SYS(brk),
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(nanosleep),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(getrandom),
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    SCMP_SYS(eventfd2),
    SCMP_SYS(getuid),
    SCMP_SYS(geteuid),
    SCMP_SYS(uname),
    SCMP_SYS(sysinfo),
    SCMP_SYS(membarrier),
    // Cairo asks whether a font it holds is still readable before it uses it again.
    SCMP_SYS(access),
    SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),
};

// Calls that only an attack makes from here.
constexpr int forbidden[] = {
    SCMP_SYS(execve),
    SCMP_SYS(execveat),
    SCMP_SYS(fork),
    SCMP_SYS(vfork),
    SCMP_SYS(socket),
    SCMP_SYS(socketpair),
    SCMP_SYS(connect),
    SCMP_SYS(bind),
    SCMP_SYS(ptrace),
    SCMP_SYS(creat),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
    SCMP_SYS(link),
    SCMP_SYS(unlink),
    SCMP_SYS(rename),
};

class Filter {
public:
    Filter() : m_ctx(seccomp_init(SCMP_ACT_ERRNO(ENOSYS))) {
        // Every thread at once: librsvg's workers were started while the fonts were loaded.
        if (m_ctx)
            ok = seccomp_attr_set(m_ctx, SCMP_FLTATR_CTL_TSYNC, 1) == 0;
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter() {
        if (m_ctx)
            seccomp_release(m_ctx);
    }

    bool ok = true;

    template <typename... Conditions>
    void rule(std::uint32_t action, int call, Conditions... conditions) {
        if (m_ctx && ok)
            ok = seccomp_rule_add(m_ctx, action, call, sizeof...(conditions), conditions...) == 0;
    }

    // Opening for reading fails with EACCES; opening to write or create ends the process.
    void opens(int call, unsigned flagsArg) {
        constexpr scmp_datum_t mask = O_ACCMODE | O_CREAT;
        const auto flags = [&](scmp_datum_t value) {
            return scmp_arg_cmp{flagsArg, SCMP_CMP_MASKED_EQ, mask, value};
        };
        rule(SCMP_ACT_ERRNO(EACCES), call, flags(O_RDONLY));
        for (const scmp_datum_t writing :
             {scmp_datum_t{O_WRONLY}, scmp_datum_t{O_RDWR}, scmp_datum_t{O_CREAT},
              scmp_datum_t{O_CREAT | O_WRONLY}, scmp_datum_t{O_CREAT | O_RDWR}})
            rule(SCMP_ACT_KILL_PROCESS, call, flags(writing));
    }

    bool load() { return m_ctx && ok && seccomp_load(m_ctx) == 0; }

private:
    scmp_filter_ctx m_ctx;
};

} // namespace

bool enterSandbox() {
    Filter filter;
    for (const int call : allowed)
        filter.rule(SCMP_ACT_ALLOW, call);
    for (const int call : forbidden)
        filter.rule(SCMP_ACT_KILL_PROCESS, call);
    // Threads, never processes. clone3 fails as unlisted, with ENOSYS, on which glibc falls
    // back to clone, whose flags can be read.
    filter.rule(SCMP_ACT_ALLOW, SCMP_SYS(clone),
                scmp_arg_cmp{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD});
    filter.rule(SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone),
                scmp_arg_cmp{0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0});
    // abort() signals its own thread; no other process may be signalled.
    filter.rule(SCMP_ACT_ALLOW, SCMP_SYS(tgkill),
                scmp_arg_cmp{0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid()), 0});
    // A thread reads its stack's limit; none may set one.
    filter.rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), scmp_arg_cmp{0, SCMP_CMP_EQ, 0, 0},
                scmp_arg_cmp{2, SCMP_CMP_EQ, 0, 0});
    filter.rule(SCMP_ACT_ALLOW, SCMP_SYS(fcntl),
                scmp_arg_cmp{1, SCMP_CMP_NE, static_cast<scmp_datum_t>(F_DUPFD), 0});
    filter.opens(SCMP_SYS(open), 1);
    filter.opens(SCMP_SYS(openat), 2);
    // openat2 fails as unlisted; glibc does not use it.
    return filter.load();
}

} // namespace orvistan::decode
