/*
 * Checks reading and writing a file in one piece, by running the calls on real files in a
 * temporary folder and comparing bytes, mode bits and folder entries. The plain tests cover what
 * succeeds, including a missing file, which reads as empty instead of failing. The refusals run as
 * rows of one table: a row's setup prepares the path, the shared test body makes the call and
 * catches the FileError, and then message, operation and leftovers are compared. That body changes
 * process-wide state (an alarm, a signal action, the file size limit) and puts it back before its
 * checks.
 */
#include "storage/modfileaccess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using modFileAccess::ReadWholeFile;
using modFileAccess::WriteWholeFile;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Gives 3 * 256 + 7 = 775 bytes. The tail of zeros, CR LF and 0x1a would come out changed or
// shortened if a step treated the content as text or stopped at a zero byte.
ByteString everyByteValue() {
    ByteString bytes;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v)
            bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.insert(bytes.end(), {0, 0, 0, 0x0d, 0x0a, 0x1a, 0});
    return bytes;
}

// Counts direct entries only, but names starting with a dot are included, so a hidden temporary
// file shows up in the count.
std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(ReadWholeFile, EmptyFileReadsEmpty) {
    TempDir dir;
    writeFile(dir / "empty", {});
    EXPECT_TRUE(ReadWholeFile(dir / "empty").empty());
}

TEST(ReadWholeFile, MissingFileReadsEmptyAndCreatesNothing) {
    TempDir dir;
    EXPECT_TRUE(ReadWholeFile(dir / "missing.exe").empty());
    EXPECT_FALSE(fs::exists(dir / "missing.exe"));
    EXPECT_EQ(entriesIn(dir.path()), 0u);
}

// The input is made and the output checked with the test helpers, so a mistake shared by
// ReadWholeFile and WriteWholeFile cannot cancel itself out.
TEST(WholeFile, BinaryContentRoundTripsExactly) {
    TempDir dir;
    const ByteString bytes = everyByteValue();
    writeFile(dir / "in", bytes);
    const ByteString read = ReadWholeFile(dir / "in");
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(WriteWholeFile(dir / "out", read).notes.empty());
    EXPECT_EQ(readFile(dir / "out"), bytes);
}

TEST(WriteWholeFile, ShorterContentLeavesNoOldTail) {
    TempDir dir;
    writeFile(dir / "target", ByteString(1000, 0xAB));
    EXPECT_TRUE(WriteWholeFile(dir / "target", ByteString(10, 0x01)).notes.empty());
    EXPECT_EQ(readFile(dir / "target"), ByteString(10, 0x01));
}

TEST(WriteWholeFile, ReadThenWriteSamePath) {
    TempDir dir;
    writeFile(dir / "program.exe", everyByteValue());
    ByteString bytes = ReadWholeFile(dir / "program.exe");
    // Offset 5 held the value 5, so the content written back really differs from what is on disk.
    bytes[5] = 0x77;
    EXPECT_TRUE(WriteWholeFile(dir / "program.exe", bytes).notes.empty());
    EXPECT_EQ(readFile(dir / "program.exe"), bytes);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "a temporary file was left behind";
}

TEST(WriteWholeFile, KeepsPermissionBitsOfTheOldFile) {
    TempDir dir;
    writeFile(dir / "tool.exe", {1, 2, 3});
    ASSERT_EQ(::chmod((dir / "tool.exe").c_str(), 0751), 0);
    EXPECT_TRUE(WriteWholeFile(dir / "tool.exe", {4, 5}).notes.empty());
    struct stat info {};
    ASSERT_EQ(::stat((dir / "tool.exe").c_str(), &info), 0);
    // The mask 07777 also covers the set-ID and sticky bits, so a bit that was added would fail
    // this too.
    EXPECT_EQ(info.st_mode & 07777, 0751u);
}

// Every way a read or a write is refused, each with the whole text a user reads ('%' standing
// for the path) and, for a write, what the path still holds after it and how many entries the
// folder has (no temporary file left behind).
struct FailureCase {
    const char* name;
    // Makes what lies at the path in dir and gives the path.
    std::function<fs::path(const TempDir&)> setup;
    bool write = false;
    const char* expected = "";
    std::optional<ByteString> kept; // write: the old content, still in place
    std::size_t entries = 0;        // write: entries in dir afterwards
    bool limitFileSize = false;     // the file size limit, which binds root too, for a full disk
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WholeFileFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(WholeFileFailure, IsRefusedWithTheWholeMessage) {
    const auto& c = GetParam();
    TempDir dir;
    const fs::path path = c.setup(dir);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With the default action, a write past the limit would kill the test process; ignored, the
    // signal lets the write fail with EFBIG, which becomes the expected message.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.limitFileSize) {
        rlimit small = saved;
        // Only the soft limit drops, so an unprivileged process can raise it again afterwards. The
        // 100000 bytes written below go well past 4096.
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ::alarm(10); // a FIFO that was waited on would hang here
    // Stays in place if nothing is thrown, so an unexpected success fails the message comparison.
    std::string said = "no failure";
    FileError::Operation operation{};
    try {
        if (c.write)
            (void)WriteWholeFile(path, ByteString(100000, 0x55));
        else
            (void)ReadWholeFile(path);
    } catch (const FileError& error) {
        said = error.what();
        operation = error.operation();
    }
    ::alarm(0);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    std::string expected = c.expected;
    // Each row's text needs a '%': without one, find gives npos and replace throws
    // std::out_of_range.
    expected.replace(expected.find('%'), 1, path.string());
    EXPECT_EQ(said, expected);
    EXPECT_EQ(operation, c.write ? FileError::Operation::Write : FileError::Operation::Read);
    // Read rows leave entries at 0 even where setup makes something, as the FIFO row does, so the
    // count must not be compared for them.
    if (!c.write)
        return;
    if (c.kept) {
        EXPECT_EQ(readFile(path), *c.kept);
    }
    EXPECT_EQ(entriesIn(dir.path()), c.entries) << "a temporary file was left behind";
}

fs::path lockedProgram(const TempDir& dir) {
    writeFile(dir / "locked.exe", {9, 9, 9});
    // An ASSERT macro cannot be used here, because it returns without a value and this function
    // returns a path.
    EXPECT_EQ(::chmod((dir / "locked.exe").c_str(), 0444), 0);
    return dir / "locked.exe";
}

fs::path oldProgram(const TempDir& dir) {
    writeFile(dir / "program.exe", everyByteValue());
    return dir / "program.exe";
}

// The last lambda turns each row's name into part of the test name, so names must be unique and
// hold only letters, digits and underscores. The missing-folder row expects 0 entries, which also
// shows that the write does not create the folder.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WholeFileFailure,
    testing::Values(
        FailureCase{"read_a_folder", [](const TempDir& dir) { return dir.path(); }, false,
                    "Cannot read file %:\nIs a directory.", std::nullopt},
        FailureCase{"read_a_fifo",
                    [](const TempDir& dir) {
                        EXPECT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0644), 0);
                        return dir / "pipe.exe";
                    },
                    false, "Cannot read file %:\nNot a regular file.", std::nullopt},
        FailureCase{"read_a_device", [](const TempDir&) { return fs::path("/dev/zero"); }, false,
                    "Cannot read file %:\nNot a regular file.", std::nullopt},
        FailureCase{"write_a_read_only_file", lockedProgram, true,
                    "Cannot write file %:\nPermission denied.", ByteString{9, 9, 9}, 1},
        FailureCase{"write_into_a_missing_folder",
                    [](const TempDir& dir) { return dir / "no-such-folder" / "out.exe"; }, true,
                    "Cannot write file %:\nNo such file or directory.", std::nullopt, 0},
        FailureCase{"write_past_the_size_limit", oldProgram, true,
                    "Cannot write file %:\nFile too large.", everyByteValue(), 1, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WriteWholeFile, ThroughALinkReplacesTheLinkedFile) {
    TempDir dir;
    writeFile(dir / "real.exe", {1, 2, 3});
    // The link text is relative and resolves against the link's own folder, not the working
    // directory.
    fs::create_symlink("real.exe", dir / "link.exe");
    EXPECT_TRUE(WriteWholeFile(dir / "link.exe", {7}).notes.empty());
    EXPECT_TRUE(fs::is_symlink(dir / "link.exe"));
    EXPECT_EQ(readFile(dir / "real.exe"), ByteString{7});
}

} // namespace
} // namespace orvistan
