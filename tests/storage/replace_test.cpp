#include "storage/replace.h"

#include "storage/modfileaccess.h"

#include "storagetest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <linux/capability.h>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <thread>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using storage::InputFile;
using storage::Patch;
using storage::ReplaceRequest;
using storage::tuning::CopyMethod;
using test::entriesOf;
using test::patterned;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::vector<std::uint8_t> block(std::size_t size, std::uint8_t value) {
    return std::vector<std::uint8_t>(size, value);
}

ByteString patchedCopy(ByteString bytes, std::uint64_t length, const std::vector<Patch>& patches) {
    bytes.resize(static_cast<std::size_t>(length), 0);
    for (const auto& patch : patches)
        std::copy(patch.bytes.begin(), patch.bytes.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(patch.offset));
    return bytes;
}

// The text a failed replace shows, or "written".
std::string replaceFailure(const ReplaceRequest& request) {
    try {
        (void)storage::replaceFile(request);
    } catch (const FileError& error) {
        return error.what();
    }
    return "written";
}

std::string checkFailure(const fs::path& target) {
    try {
        storage::checkTarget(target);
    } catch (const FileError& error) {
        return error.what();
    }
    return "writable";
}

std::string writeText(const fs::path& path, const std::string& reason) {
    return "Cannot write file " + path.string() + ":\n" + reason;
}

// Where the files live and how their bytes are moved: every guarantee holds on every path.
enum class Place { Machine, Xfs };
struct Path {
    Place place;
    CopyMethod method;
    bool namedTemporary;
};

std::string describe(const Path& path) {
    return std::string(path.place == Place::Xfs ? "XfsReflink" : "MachineFs") +
           test::copyMethodName(path.method) + (path.namedTemporary ? "NamedTemporary" : "Unnamed");
}

void PrintTo(const Path& path, std::ostream* out) {
    *out << describe(path);
}

std::string pathName(const testing::TestParamInfo<Path>& row) {
    return describe(row.param);
}

class ReplaceOn : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        storage::tuning::setFirstCopyMethod(GetParam().method);
        storage::tuning::setNamedTemporary(GetParam().namedTemporary);
        if (GetParam().place == Place::Xfs) {
            m_mount = std::make_unique<test::ScratchMount>(test::ScratchMount::Kind::XfsReflink);
            if (!m_mount->mounted())
                GTEST_SKIP() << "no XFS with reflinks: " << m_mount->reason();
            m_folder = m_mount->path();
        } else {
            m_folder = m_dir.path();
        }
    }
    void TearDown() override {
        // The mount goes before the knobs are reset and the folder removed.
        m_mount.reset();
    }

    [[nodiscard]] fs::path at(const std::string& name) const { return m_folder / name; }

    test::TuningReset m_reset;
    TempDir m_dir;
    std::unique_ptr<test::ScratchMount> m_mount;
    fs::path m_folder;
};

TEST_P(ReplaceOn, NewTargetIsTheSourceWithItsPatches) {
    const auto original = patterned(300000);
    writeFile(at("program.exe"), original);
    const auto source = InputFile::open(at("program.exe"));
    const std::vector<Patch> patches{{1000, block(744, 0x77)}, {299000, block(296, 0x66)}};
    const auto outcome = storage::replaceFile({&source, at("result.exe"), 300000, patches});
    EXPECT_TRUE(outcome.notes.empty());
    EXPECT_EQ(readFile(at("result.exe")), patchedCopy(original, 300000, patches));
    EXPECT_EQ(readFile(at("program.exe")), original) << "the source was changed";
    EXPECT_EQ(entriesOf(m_folder), (std::set<std::string>{"program.exe", "result.exe"}));
    if (GetParam().place == Place::Xfs && GetParam().method == CopyMethod::Clone) {
        EXPECT_EQ(storage::tuning::lastCopyMethod(), CopyMethod::Clone);
        EXPECT_TRUE(test::sharesExtents(at("result.exe"))) << "not cloned";
    } else if (GetParam().method == CopyMethod::ReadWrite) {
        EXPECT_EQ(storage::tuning::lastCopyMethod(), CopyMethod::ReadWrite);
        EXPECT_FALSE(test::sharesExtents(at("result.exe")));
    }
}

// The transplant's usual case: the program is both the source and the result.
TEST_P(ReplaceOn, SourceIsTheTarget) {
    const auto original = patterned(200000, 7);
    writeFile(at("program.exe"), original);
    const auto source = InputFile::open(at("program.exe"));
    const std::vector<Patch> patches{{0, block(20, 0x28)}, {199999, block(1, 0x01)}};
    (void)storage::replaceFile({&source, at("program.exe"), 200000, patches});
    EXPECT_EQ(readFile(at("program.exe")), patchedCopy(original, 200000, patches));
    EXPECT_EQ(entriesOf(m_folder), std::set<std::string>{"program.exe"});
}

// A block matched near the end runs past it: the result grows, zeros then the block. A shorter
// length cuts the source. Overlapping patches: the later one wins.
TEST_P(ReplaceOn, LengthCutsOrExtendsAndLaterPatchesWin) {
    const auto original = patterned(70000, 3);
    writeFile(at("program.exe"), original);
    const auto source = InputFile::open(at("program.exe"));

    const std::vector<Patch> growth{{69900, block(744, 0x55)}};
    (void)storage::replaceFile({&source, at("grown.exe"), 69900 + 744, growth});
    EXPECT_EQ(readFile(at("grown.exe")), patchedCopy(original, 69900 + 744, growth));

    const std::vector<Patch> pastTheEnd{{80000, block(10, 0x44)}};
    (void)storage::replaceFile({&source, at("gap.exe"), 80010, pastTheEnd});
    EXPECT_EQ(readFile(at("gap.exe")), patchedCopy(original, 80010, pastTheEnd));

    (void)storage::replaceFile({&source, at("cut.exe"), 1234, {}});
    EXPECT_EQ(readFile(at("cut.exe")), patchedCopy(original, 1234, {}));

    const std::vector<Patch> overlapping{{100, block(50, 0x11)}, {120, block(50, 0x22)}};
    (void)storage::replaceFile({&source, at("overlap.exe"), 70000, overlapping});
    EXPECT_EQ(readFile(at("overlap.exe")), patchedCopy(original, 70000, overlapping));

    EXPECT_THROW((void)storage::replaceFile({&source, at("bad.exe"), 10, {{5, block(6, 1)}}}),
                 std::out_of_range);
    EXPECT_FALSE(fs::exists(at("bad.exe")));
}

// The file-size limit binds root too; the write is refused before a byte goes out, so the
// kernel never kills the writer with SIGXFSZ.
TEST_P(ReplaceOn, FileSizeLimitGivesTheFileFailure) {
    const auto original = patterned(100000, 5);
    writeFile(at("program.exe"), original);
    const auto source = InputFile::open(at("program.exe"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto text =
        replaceFailure({&source, at("program.exe"), 100000, {{10, block(744, 0x77)}}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(text, writeText(at("program.exe"), "File too large."));
    EXPECT_EQ(readFile(at("program.exe")), original);
    EXPECT_EQ(entriesOf(m_folder), std::set<std::string>{"program.exe"});
}

// Out of space half-way: on a tmpfs too small for a second copy, or on the XFS image filled to
// the last block, where a clone costs nothing but the patched block needs a block of its own.
TEST_P(ReplaceOn, FullDiskGivesTheFileFailure) {
    fs::path folder = m_folder;
    std::unique_ptr<test::ScratchMount> tmpfs;
    std::size_t size = 768 * 1024;
    if (GetParam().place == Place::Machine) {
        tmpfs = std::make_unique<test::ScratchMount>(test::ScratchMount::Kind::SmallTmpfs,
                                                     std::size_t{1} << 20);
        if (!tmpfs->mounted())
            GTEST_SKIP() << tmpfs->reason();
        folder = tmpfs->path();
    }
    const auto original = patterned(size, 11);
    writeFile(folder / "program.exe", original);
    ASSERT_EQ(readFile(folder / "program.exe"), original);
    if (GetParam().place == Place::Xfs) {
        // Fill what is left, first in large pieces, then block by block.
        const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{512}}) {
            const std::vector<std::uint8_t> fill(piece, 0xEE);
            while (::write(fd, fill.data(), fill.size()) > 0) {
            }
            ::fsync(fd);
        }
        ::close(fd);
    }
    const auto before = entriesOf(folder);
    const auto source = InputFile::open(folder / "program.exe");
    const auto text =
        replaceFailure({&source, folder / "program.exe", size, {{4096, block(744, 0x77)}}});
    EXPECT_EQ(text, writeText(folder / "program.exe", "No space left on device."));
    EXPECT_EQ(readFile(folder / "program.exe"), original);
    EXPECT_EQ(entriesOf(folder), before) << "a temporary file was left behind";
}

// The source cut short after it was opened: the copy stops with a read failure naming it, and
// nothing of the half-made file stays.
TEST_P(ReplaceOn, SourceCutShortIsAReadFailure) {
    writeFile(at("program.exe"), patterned(300000, 9));
    const auto source = InputFile::open(at("program.exe"));
    ASSERT_EQ(::truncate(at("program.exe").c_str(), 1000), 0);
    const auto shortened = readFile(at("program.exe"));
    try {
        (void)storage::replaceFile({&source, at("result.exe"), 300000, {{0, block(4, 1)}}});
        FAIL() << "a cut source was copied as complete";
    } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileError::Operation::Read);
        EXPECT_EQ(std::string(error.what()), "Cannot read file " + at("program.exe").string() +
                                                 ":\nFile was cut short while it was read.");
    }
    EXPECT_EQ(readFile(at("program.exe")), shortened);
    EXPECT_EQ(entriesOf(m_folder), std::set<std::string>{"program.exe"});
}

bool isTemporary(const std::string& name) {
    return name.rfind(".orvistan-", 0) == 0;
}

// Killed at any moment, the target holds the old bytes or the complete new ones. An unnamed new
// file vanishes with the writer; the one moment that can leave a name behind is between naming
// the finished file and renaming it over the target (two system calls), and a named temporary
// file can be left at any moment. Either is removed by the next replace in the folder.
TEST_P(ReplaceOn, KillAtAnyMomentLeavesOldOrNewAndTheNextReplaceCleansUp) {
    const std::size_t size = 8u << 20;
    const auto original = patterned(size, 13);
    const std::vector<Patch> patches{{size / 2, block(744, 0x77)}, {100, block(296, 0x66)}};
    const auto changed = patchedCopy(original, size, patches);
    const auto target = at("program.exe");

    auto runChild = [&](std::chrono::microseconds delay, bool kill) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                const auto source = InputFile::open(target);
                (void)storage::replaceFile({&source, target, size, patches});
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        if (kill) {
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    };

    writeFile(target, original);
    const auto start = std::chrono::steady_clock::now();
    const int status = runChild({}, false);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(readFile(target), changed);

    std::mt19937 random(42);
    std::uniform_int_distribution<long> delays(0, took.count() * 3 / 2 + 1);
    int leftovers = 0;
    for (int round = 0; round < 30; ++round) {
        writeFile(target, original);
        (void)runChild(std::chrono::microseconds(delays(random)), true);
        const auto now = readFile(target);
        ASSERT_TRUE(now == original || now == changed) << "round " << round << ": a mixed file";
        for (const auto& name : entriesOf(m_folder)) {
            if (name == "program.exe")
                continue;
            ASSERT_TRUE(isTemporary(name)) << name;
            ++leftovers;
            if (!GetParam().namedTemporary) {
                EXPECT_EQ(readFile(at(name)), changed) << "a leftover that is not the new file";
            }
        }
    }
    RecordProperty("leftovers", leftovers);
    writeFile(target, original);
    ASSERT_EQ(runChild({}, false), 0);
    EXPECT_EQ(entriesOf(m_folder), std::set<std::string>{"program.exe"});
}

// A signal that ends the writer while its named temporary file exists: the name goes with it, and
// the target is old or new. A signal the program handles itself is the program's: the replace
// goes on and lands.
struct SignalCase {
    const char* name;
    int signal;
    bool ownHandler;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplaceSignalled : public testing::TestWithParam<SignalCase> {};

std::atomic<int> signalsSeen{0};

TEST_P(ReplaceSignalled, DuringTheCopyLeavesNoTemporaryName) {
    const auto& c = GetParam();
    TempDir dir;
    const auto target = dir / "program.exe";
    const std::size_t size = 32u << 20;
    const auto original = patterned(size, 17);
    const std::vector<Patch> patches{{size / 2, block(744, 0x77)}};
    const auto changed = patchedCopy(original, size, patches);

    bool hit = false;
    for (int round = 0; round < 20 && !hit; ++round) {
        writeFile(target, original);
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            struct sigaction action {};
            action.sa_handler = c.ownHandler ? [](int) { ++signalsSeen; } : SIG_DFL;
            ::sigaction(c.signal, &action, nullptr);
            sigset_t caught;
            sigemptyset(&caught);
            sigaddset(&caught, c.signal);
            ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
            storage::tuning::setNamedTemporary(true);
            storage::tuning::setFirstCopyMethod(CopyMethod::ReadWrite);
            try {
                const auto source = InputFile::open(target);
                (void)storage::replaceFile({&source, target, size, patches});
            } catch (...) {
                ::_exit(1);
            }
            struct sigaction now {};
            ::sigaction(c.signal, nullptr, &now);
            const bool kept = c.ownHandler ? now.sa_handler != SIG_DFL : now.sa_handler == SIG_DFL;
            ::_exit(!kept ? 3 : signalsSeen.load() > 0 ? 2 : 0);
        }
        // The signal goes once the temporary name is there.
        bool seen = false;
        const auto start = std::chrono::steady_clock::now();
        while (!seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            for (const auto& name : entriesOf(dir.path()))
                seen = seen || isTemporary(name);
            siginfo_t ended{};
            if (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) !=
                    0 ||
                ended.si_pid != 0)
                break;
        }
        if (seen)
            ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const auto now = readFile(target);
        ASSERT_TRUE(now == original || now == changed) << "round " << round << ": a mixed file";
        EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"program.exe"}) << "round " << round;
        if (c.ownHandler) {
            ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
            ASSERT_NE(WEXITSTATUS(status), 3) << "the program's own handler was not kept";
            ASSERT_NE(WEXITSTATUS(status), 1) << "the replace failed";
            EXPECT_EQ(now, changed);
            hit = WEXITSTATUS(status) == 2;
        } else if (WIFEXITED(status)) {
            ASSERT_NE(WEXITSTATUS(status), 3) << "the default action was not put back";
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the replace failed";
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal) << "the process ended another way";
            hit = true;
        }
    }
    EXPECT_TRUE(hit) << "the signal never came during the replace";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ReplaceSignalled,
    testing::Values(SignalCase{"Interrupt", SIGINT, false}, SignalCase{"Terminate", SIGTERM, false},
                    SignalCase{"HangUp", SIGHUP, false}, SignalCase{"Quit", SIGQUIT, false},
                    SignalCase{"TerminateHandledByTheProgram", SIGTERM, true}),
    [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// A child forked without exec inherits the watch on its parent's names; a signal that ends the
// child leaves the parent's replace alone.
TEST(ReplaceForked, AChildEndingBySignalLeavesTheParentsTemporaryName) {
    TempDir dir;
    const auto target = dir / "program.exe";
    const std::size_t size = 64u << 20;
    const auto original = patterned(size, 23);
    const std::vector<Patch> patches{{size / 3, block(744, 0x55)}};
    writeFile(target, original);
    storage::tuning::setNamedTemporary(true);
    storage::tuning::setFirstCopyMethod(CopyMethod::ReadWrite);
    std::atomic<bool> done{false};
    std::string failure;
    std::thread writer([&] {
        try {
            const auto source = InputFile::open(target);
            (void)storage::replaceFile({&source, target, size, patches});
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    bool forked = false;
    while (!done && !forked) {
        for (const auto& name : entriesOf(dir.path())) {
            if (forked || !isTemporary(name))
                continue;
            const pid_t child = ::fork();
            if (child == 0) {
                ::pause();
                ::_exit(0);
            }
            ::kill(child, SIGTERM);
            int status = 0;
            ::waitpid(child, &status, 0);
            forked = true;
        }
    }
    writer.join();
    storage::tuning::setNamedTemporary(false);
    storage::tuning::setFirstCopyMethod(CopyMethod::Clone);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(readFile(target), patchedCopy(original, size, patches));
    if (!forked)
        GTEST_SKIP() << "the replace ended before its temporary name was seen";
}

// A program on one filesystem and its result on another: no clone or in-kernel copy crosses
// that line, and the plain copy takes over.
TEST(ReplaceAcross, FilesystemsFallsBackToACopy) {
    TempDir dir;
    test::ScratchMount tmpfs(test::ScratchMount::Kind::SmallTmpfs);
    if (!tmpfs.mounted())
        GTEST_SKIP() << tmpfs.reason();
    const auto original = patterned(400000, 21);
    writeFile(dir / "program.exe", original);
    const auto source = InputFile::open(dir / "program.exe");
    const std::vector<Patch> patches{{1000, block(744, 0x77)}};
    (void)storage::replaceFile({&source, tmpfs.path() / "result.exe", 400000, patches});
    EXPECT_EQ(readFile(tmpfs.path() / "result.exe"), patchedCopy(original, 400000, patches));
    EXPECT_EQ(entriesOf(tmpfs.path()), std::set<std::string>{"result.exe"});
}

INSTANTIATE_TEST_SUITE_P(CopyPaths, ReplaceOn,
                         testing::Values(Path{Place::Machine, CopyMethod::Clone, false},
                                         Path{Place::Machine, CopyMethod::CopyRange, false},
                                         Path{Place::Machine, CopyMethod::ReadWrite, false},
                                         Path{Place::Machine, CopyMethod::Clone, true},
                                         Path{Place::Machine, CopyMethod::ReadWrite, true},
                                         Path{Place::Xfs, CopyMethod::Clone, false},
                                         Path{Place::Xfs, CopyMethod::ReadWrite, false},
                                         Path{Place::Xfs, CopyMethod::Clone, true}),
                         pathName);

// What an existing target has is what the new one has.
TEST(ReplaceKeeps, ModeBitsOfAnExistingTarget) {
    TempDir dir;
    for (const mode_t mode : {0751u, 0600u, 0644u, 02755u}) {
        writeFile(dir / "tool.exe", {1, 2, 3});
        ASSERT_EQ(::chmod((dir / "tool.exe").c_str(), mode), 0);
        const auto notes = storage::replaceWith(dir / "tool.exe", block(2, 4)).notes;
        EXPECT_TRUE(notes.empty());
        EXPECT_EQ(test::modeOf(dir / "tool.exe"), mode);
    }
}

// Runs body in a child process that has given up the right to keep set-ID bits over a write, as
// every user but root is, and gives back what body returned; nullopt where the right cannot be
// given up here.
std::optional<std::string> withoutSetIdRight(const std::function<std::string()>& body) {
    const std::string answer = test::inChild([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return std::string("\x01");
        const auto bit = std::uint32_t{1} << CAP_FSETID;
        data[0].effective &= ~bit;
        data[0].permitted &= ~bit;
        data[0].inheritable &= ~bit;
        return ::syscall(SYS_capset, &header, data) == 0 ? body() : std::string("\x01");
    });
    if (answer == "\x01")
        return std::nullopt;
    return answer;
}

// The kernel clears the set-ID bits on each write, cut and clone by such a writer: the new file
// still has the old one's bits, whether it is written whole or copied from the old one.
TEST(ReplaceKeeps, SetIdBitsWhenTheWriterMayNotKeepThemOverAWrite) {
    TempDir dir;
    const auto target = dir / "tool.exe";
    const auto said = withoutSetIdRight([&] {
        std::string wrong;
        for (const mode_t mode : {04755u, 02755u, 06750u}) {
            for (const bool fromSource : {false, true}) {
                writeFile(target, patterned(70000, 4));
                if (::chmod(target.c_str(), mode) != 0)
                    return std::string("chmod failed");
                try {
                    if (fromSource) {
                        const auto source = InputFile::open(target);
                        (void)storage::replaceFile({&source, target, 70000, {{10, block(4, 1)}}});
                    } else {
                        (void)storage::replaceWith(target, block(3, 2));
                    }
                } catch (const std::exception& error) {
                    return std::string("failed: ") + error.what();
                }
                struct stat info {};
                if (::stat(target.c_str(), &info) != 0 || (info.st_mode & 07777) != mode) {
                    std::ostringstream line;
                    line << std::oct << mode << (fromSource ? " copied" : " written") << " became "
                         << (info.st_mode & 07777) << "\n";
                    wrong += line.str();
                }
            }
        }
        return wrong;
    });
    if (!said)
        GTEST_SKIP() << "cannot give up the right to keep set-ID bits here";
    EXPECT_EQ(*said, "");
}

// A new result takes the original's permission bits less the umask, as cp makes a copy: a
// program stays runnable, and a set-user-ID bit is not handed on.
TEST(ReplaceKeeps, NewTargetTakesTheSourcesBitsLessTheUmask) {
    TempDir dir;
    writeFile(dir / "program.exe", patterned(5000));
    const auto saved = ::umask(027);
    struct Case {
        mode_t source;
        mode_t result;
    };
    for (const auto& c :
         {Case{0755, 0750}, Case{04755, 0750}, Case{0600, 0600}, Case{0777, 0750}}) {
        ASSERT_EQ(::chmod((dir / "program.exe").c_str(), c.source), 0);
        const auto source = InputFile::open(dir / "program.exe");
        fs::remove(dir / "result.exe");
        (void)storage::replaceFile({&source, dir / "result.exe", 5000, {}});
        EXPECT_EQ(test::modeOf(dir / "result.exe"), c.result) << std::oct << c.source;
    }
    fs::remove(dir / "plain.bin");
    (void)storage::replaceWith(dir / "plain.bin", block(3, 1));
    EXPECT_EQ(test::modeOf(dir / "plain.bin"), 0640u) << "no source: 0666 less the umask";
    ::umask(saved);
}

// POSIX ACL entries (tag, permissions, id), encoded as the kernel stores them.
std::vector<std::uint8_t>
aclBytes(std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
    std::vector<std::uint8_t> bytes{2, 0, 0, 0};
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}

std::vector<std::uint8_t> attribute(const fs::path& path, const char* name) {
    std::vector<std::uint8_t> value(4096);
    const auto n = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0)
        return {};
    value.resize(static_cast<std::size_t>(n));
    return value;
}

// With an ACL the mode's group bits are its mask: carried over as mode bits alone, group::r-x
// under mask rwx would become group rwx. The ACL itself and the user's attributes come along.
TEST(ReplaceKeeps, AclAndUserAttributesWithoutWideningTheGroup) {
    TempDir dir;
    const auto target = dir / "tool.exe";
    writeFile(target, {1, 2, 3});
    ASSERT_EQ(::chmod(target.c_str(), 0750), 0);
    constexpr std::uint32_t none = 0xFFFFFFFF;
    const auto acl = aclBytes(
        {{0x01, 7, none}, {0x02, 6, 4242}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 0, none}});
    if (::setxattr(target.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs on this filesystem: " << std::strerror(errno);
    const std::string origin = "drawn here";
    ASSERT_EQ(::setxattr(target.c_str(), "user.origin", origin.data(), origin.size(), 0), 0);
    ASSERT_EQ(test::modeOf(target), 0770u) << "the mask shows as the group bits";

    const auto notes = storage::replaceWith(target, block(10, 9)).notes;
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(readFile(target), ByteString(10, 9));
    EXPECT_EQ(attribute(target, "system.posix_acl_access"), acl);
    EXPECT_EQ(test::modeOf(target), 0770u);
    const auto kept = attribute(target, "user.origin");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), origin);
}

// A folder's default ACL is inherited by every file made in it, the new file too: replacing a
// file that had no ACL of its own must not hand it the folder's.
TEST(ReplaceKeeps, NoAclFromTheFolderOnAnExistingTarget) {
    TempDir dir;
    constexpr std::uint32_t none = 0xFFFFFFFF;
    const auto inherited = aclBytes(
        {{0x01, 7, none}, {0x02, 7, 4242}, {0x04, 5, none}, {0x10, 7, none}, {0x20, 5, none}});
    fs::create_directory(dir / "shared");
    const auto target = dir / "shared" / "tool.exe";
    writeFile(target, {1});
    ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
    if (::setxattr((dir / "shared").c_str(), "system.posix_acl_default", inherited.data(),
                   inherited.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs on this filesystem: " << std::strerror(errno);
    (void)storage::replaceWith(target, block(2, 2));
    EXPECT_TRUE(attribute(target, "system.posix_acl_access").empty());
    EXPECT_EQ(test::modeOf(target), 0700u);
}

// Another user than the owner writes: the group stays where that user may keep it, and the
// owner that cannot be kept is named in a note, with the set-user-ID bit dropped. A set-group-ID
// bit the kernel will not let the writer keep is named in a note too.
struct OwnerCase {
    const char* name;
    uid_t ownerBefore;
    gid_t groupBefore;
    mode_t modeBefore;
    uid_t writer;
    std::vector<gid_t> writerGroups;
    uid_t ownerAfter;
    gid_t groupAfter;
    mode_t modeAfter;
    std::vector<std::string> notes; // "%" stands for the target's path
    // A set-group-ID folder gives every new file its own group, whether the writer is in it or not.
    bool setGroupIdFolder;
};

class ReplaceOwner : public testing::TestWithParam<OwnerCase> {};

TEST_P(ReplaceOwner, KeepsWhatTheWriterMayAndSaysWhatNot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    const auto& c = GetParam();
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    if (c.setGroupIdFolder) {
        ASSERT_EQ(::chown(dir.path().c_str(), 0, c.groupBefore), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 02777), 0);
    }
    const auto target = dir / "tool.exe";
    writeFile(target, {1, 2, 3});
    ASSERT_EQ(::chown(target.c_str(), c.ownerBefore, c.groupBefore), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.modeBefore), 0);

    auto write = [&] {
        try {
            std::string said;
            for (const auto& note : storage::replaceWith(target, block(4, 8)).notes)
                said += note + "\n";
            return said;
        } catch (const std::exception& error) {
            return std::string("failed: ") + error.what();
        }
    };
    const std::string said =
        c.writer == 0 ? write() : test::asUser(c.writer, c.writer, c.writerGroups, write);
    std::string expected;
    for (std::string note : c.notes) {
        note.replace(note.find('%'), 1, target.string());
        expected += note + "\n";
    }
    EXPECT_EQ(said, expected);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.ownerAfter);
    EXPECT_EQ(info.st_gid, c.groupAfter);
    EXPECT_EQ(info.st_mode & 07777, c.modeAfter);
    EXPECT_EQ(readFile(target), ByteString(4, 8));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReplaceOwner,
    testing::Values(OwnerCase{"RootKeepsAnotherUsersOwnerAndGroup",
                              4242,
                              4343,
                              0640,
                              0,
                              {},
                              4242,
                              4343,
                              0640,
                              {},
                              false},
                    OwnerCase{"GroupMemberKeepsTheGroup",
                              0,
                              4343,
                              0664,
                              4242,
                              {4343},
                              4242,
                              4343,
                              0664,
                              {"The owner of % could not be kept: it now belongs to 4242."},
                              false},
                    OwnerCase{"NonMemberCannotKeepTheGroup",
                              0,
                              4343,
                              0666,
                              4242,
                              {},
                              4242,
                              4242,
                              0666,
                              {"The owner of % could not be kept: it now belongs to 4242.",
                               "The group of % could not be kept: it now belongs to group 4242."},
                              false},
                    OwnerCase{"SetUserIdDroppedWithTheOwner",
                              0,
                              4343,
                              04777,
                              4242,
                              {4343},
                              4242,
                              4343,
                              0777,
                              {"The owner of % could not be kept: it now belongs to 4242."},
                              false},
                    OwnerCase{"SetGroupIdOfAGroupTheWriterIsNotIn",
                              4242,
                              4343,
                              02755,
                              4242,
                              {},
                              4242,
                              4343,
                              0755,
                              {"The set-group-ID bit of % could not be kept."},
                              true}),
    [](const testing::TestParamInfo<OwnerCase>& row) { return std::string(row.param.name); });

// Whatever stands at the result path and is not a regular file is left as it is.
enum class Thing { Fifo, CharDevice, Socket, Folder, ReadOnlyFile, MissingFolder, DanglingLink };
struct RefusalCase {
    const char* name;
    Thing thing;
    const char* reason;
};

class ReplaceRefuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(ReplaceRefuses, LeavesWhatIsThereAndNamesTheReason) {
    const auto& c = GetParam();
    TempDir dir;
    auto target = dir / "result.exe";
    int sock = -1;
    switch (c.thing) {
    case Thing::Fifo:
        ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
        break;
    case Thing::CharDevice:
        if (::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
        break;
    case Thing::Socket: {
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto text = target.string();
        ASSERT_LT(text.size(), sizeof address.sun_path);
        std::copy(text.begin(), text.end(), address.sun_path);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
    }
    case Thing::Folder:
        fs::create_directory(target);
        break;
    case Thing::ReadOnlyFile:
        writeFile(target, {9, 9, 9});
        ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        break;
    case Thing::MissingFolder:
        target = dir / "no-such-folder" / "result.exe";
        break;
    case Thing::DanglingLink:
        fs::create_symlink("gone.exe", target);
        break;
    }
    struct stat before {};
    const bool existed = ::lstat(target.c_str(), &before) == 0;
    const auto entries = entriesOf(dir.path());
    const auto expected = writeText(target, c.reason);

    EXPECT_EQ(checkFailure(target), expected);
    EXPECT_EQ(replaceFailure({nullptr, target, 3, {{0, block(3, 1)}}}), expected);
    try {
        (void)modFileAccess::WriteWholeFile(target, ByteString(3, 1));
        ADD_FAILURE() << "WriteWholeFile wrote";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    EXPECT_EQ(entriesOf(dir.path()), entries);
    struct stat after {};
    EXPECT_EQ(::lstat(target.c_str(), &after) == 0, existed);
    if (existed) {
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    if (c.thing == Thing::ReadOnlyFile) {
        EXPECT_EQ(readFile(target), (ByteString{9, 9, 9}));
    }
    if (sock >= 0)
        ::close(sock);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReplaceRefuses,
    testing::Values(RefusalCase{"Fifo", Thing::Fifo, "Not a regular file."},
                    RefusalCase{"CharDevice", Thing::CharDevice, "Not a regular file."},
                    RefusalCase{"Socket", Thing::Socket, "Not a regular file."},
                    RefusalCase{"Folder", Thing::Folder, "Is a directory."},
                    RefusalCase{"ReadOnlyEvenForRoot", Thing::ReadOnlyFile, "Permission denied."},
                    RefusalCase{"MissingFolder", Thing::MissingFolder,
                                "No such file or directory."},
                    RefusalCase{"DanglingLink", Thing::DanglingLink, "No such file or directory."}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

// What the folder forbids is found before anything is written, with the reason the system gives:
// a folder the writer may not write, a sticky folder where the file is another user's, and a
// read-only filesystem.
TEST(ReplaceRefusesFolder, AsAnotherUserAndOnAReadOnlyFilesystem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user and to mount";
    TempDir dir;
    fs::create_directory(dir / "closed");
    fs::create_directory(dir / "sticky");
    ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
    writeFile(dir / "sticky" / "roots.exe", {1});
    ASSERT_EQ(::chmod((dir / "sticky" / "roots.exe").c_str(), 0666), 0);
    const auto closed = dir / "closed" / "new.exe";
    const auto sticky = dir / "sticky" / "roots.exe";
    const auto said = test::asUser(4242, 4242, {}, [&] {
        return checkFailure(closed) + "|" + replaceFailure({nullptr, closed, 1, {}}) + "|" +
               checkFailure(sticky) + "|" + replaceFailure({nullptr, sticky, 1, {}});
    });
    EXPECT_EQ(said, writeText(closed, "Permission denied.") + "|" +
                        writeText(closed, "Permission denied.") + "|" +
                        writeText(sticky, "Operation not permitted.") + "|" +
                        writeText(sticky, "Operation not permitted."));
    EXPECT_EQ(readFile(sticky), ByteString{1});

    test::ScratchMount tmpfs(test::ScratchMount::Kind::SmallTmpfs);
    if (!tmpfs.mounted())
        GTEST_SKIP() << tmpfs.reason();
    const auto frozen = tmpfs.path() / "program.exe";
    writeFile(frozen, {1, 2});
    ASSERT_EQ(::mount(nullptr, tmpfs.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(checkFailure(frozen), writeText(frozen, "Read-only file system."));
    EXPECT_EQ(replaceFailure({nullptr, frozen, 1, {}}),
              writeText(frozen, "Read-only file system."));
    EXPECT_EQ(readFile(frozen), (ByteString{1, 2}));
}

// The kernel's fs.protected_symlinks rule, applied by the writer itself because it follows links
// itself: in a sticky world-writable folder a link is followed only when it belongs to the caller
// or to the folder's owner.
struct LinkCase {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool linkOnTheWay; // the link names a folder on the way rather than the file
    bool refused;
};

class ReplaceLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(ReplaceLinks, FollowsOnlyTrustedLinksInSharedFolders) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own links as another user";
    const auto& c = GetParam();
    TempDir dir;
    fs::create_directory(dir / "elsewhere");
    fs::create_directory(dir / "shared");
    const auto victim = dir / "elsewhere" / "victim.exe";
    writeFile(victim, {1, 2, 3});
    fs::path link;
    fs::path target;
    if (c.linkOnTheWay) {
        link = dir / "shared" / "folder";
        fs::create_symlink("../elsewhere", link);
        target = link / "victim.exe";
    } else {
        link = dir / "shared" / "link.exe";
        fs::create_symlink("../elsewhere/victim.exe", link);
        target = link;
    }
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(::chown((dir / "shared").c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod((dir / "shared").c_str(), c.folderMode), 0);

    if (c.refused) {
        const auto expected =
            writeText(target, "Link in a sticky shared folder belongs to another user.");
        EXPECT_EQ(checkFailure(target), expected);
        EXPECT_EQ(replaceFailure({nullptr, target, 2, {{0, block(2, 7)}}}), expected);
        EXPECT_EQ(readFile(victim), (ByteString{1, 2, 3}));
    } else {
        EXPECT_EQ(checkFailure(target), "writable");
        EXPECT_EQ(replaceFailure({nullptr, target, 2, {{0, block(2, 7)}}}), "written");
        EXPECT_EQ(readFile(victim), (ByteString{7, 7}));
    }
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself was replaced";
    EXPECT_EQ(entriesOf(dir / "elsewhere"), std::set<std::string>{"victim.exe"});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ReplaceLinks,
    testing::Values(LinkCase{"OtherUsersLinkInStickyWorldWritable", 01777, 0, 4242, false, true},
                    LinkCase{"CallersLinkInStickyWorldWritable", 01777, 4242, 0, false, false},
                    LinkCase{"FolderOwnersLinkInStickyWorldWritable", 01777, 4242, 4242, false,
                             false},
                    LinkCase{"OtherUsersLinkWorldWritableNotSticky", 0777, 0, 4242, false, false},
                    LinkCase{"OtherUsersLinkStickyNotWorldWritable", 01775, 0, 4242, false, false},
                    LinkCase{"OtherUsersFolderLinkOnTheWay", 01777, 0, 4242, true, true}),
    [](const testing::TestParamInfo<LinkCase>& row) { return std::string(row.param.name); });

// The temporary name does not grow with the target's: a name as long as the folder allows works.
TEST(ReplaceNames, LongestNameWorks) {
    TempDir dir;
    for (const bool named : {false, true}) {
        test::TuningReset reset;
        storage::tuning::setNamedTemporary(named);
        const auto target = dir / (std::string(250, 'n') + ".exe");
        writeFile(target, {1});
        (void)storage::replaceWith(target, block(5, 2));
        EXPECT_EQ(readFile(target), ByteString(5, 2));
        EXPECT_EQ(entriesOf(dir.path()).size(), 1u);
    }
}

// A temporary name left by a killed writer is removed by the next replace in its folder; one a
// live writer still holds, or another user's, is left alone.
TEST(ReplaceNames, AbandonedTemporaryFilesAreRemoved) {
    TempDir dir;
    writeFile(dir / ".orvistan-abandoned0", {1});
    writeFile(dir / ".orvistan-held012345", {2});
    writeFile(dir / ".orvistan-isnotmine0", {3});
    writeFile(dir / ".orvistan-short", {4});
    writeFile(dir / "other.exe", {5});
    const int held = ::open((dir / ".orvistan-held012345").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / ".orvistan-isnotmine0").c_str(), 4242, 4242), 0);
    }
    (void)storage::replaceWith(dir / "result.exe", block(3, 3));
    ::close(held);
    auto expected =
        std::set<std::string>{".orvistan-held012345", ".orvistan-short", "other.exe", "result.exe"};
    if (root)
        expected.insert(".orvistan-isnotmine0");
    EXPECT_EQ(entriesOf(dir.path()), expected);
}

// Replaces side by side in one folder each clear away the temporary files they can lock: one
// that another replace has just made and not yet locked is not abandoned, and must not be
// taken from under it.
TEST(ReplaceNames, SideBySideInOneFolderWithNamedTemporaries) {
    TempDir dir;
    test::TuningReset reset;
    storage::tuning::setNamedTemporary(true);
    constexpr std::size_t writers = 6;
    constexpr int rounds = 200;
    std::vector<std::string> failures(writers);
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            const auto target = dir / ("tool" + std::to_string(w) + ".exe");
            for (int round = 0; round < rounds && failures[w].empty(); ++round) {
                try {
                    (void)storage::replaceWith(target, block(64, static_cast<std::uint8_t>(round)));
                } catch (const std::exception& error) {
                    failures[w] = "round " + std::to_string(round) + ": " + error.what();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> expected;
    for (std::size_t w = 0; w < writers; ++w) {
        EXPECT_EQ(failures[w], "") << "writer " << w;
        expected.insert("tool" + std::to_string(w) + ".exe");
    }
    EXPECT_EQ(entriesOf(dir.path()), expected);
}

// A replace puts a new file under the name: another hard link keeps the old content.
TEST(ReplaceNames, HardLinkedTargetIsSplit) {
    TempDir dir;
    writeFile(dir / "a.exe", {1, 2, 3});
    fs::create_hard_link(dir / "a.exe", dir / "b.exe");
    (void)storage::replaceWith(dir / "a.exe", block(2, 5));
    EXPECT_EQ(readFile(dir / "a.exe"), ByteString(2, 5));
    EXPECT_EQ(readFile(dir / "b.exe"), (ByteString{1, 2, 3}));
    EXPECT_EQ(fs::hard_link_count(dir / "a.exe"), 1u);
}

} // namespace
} // namespace orvistan
