#include "storage/modfileaccess.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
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

ByteString everyByteValue() {
    ByteString bytes;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v)
            bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.insert(bytes.end(), {0, 0, 0, 0x0d, 0x0a, 0x1a, 0});
    return bytes;
}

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

TEST(WholeFile, BinaryContentRoundTripsExactly) {
    TempDir dir;
    const ByteString bytes = everyByteValue();
    writeFile(dir / "in", bytes);
    const ByteString read = ReadWholeFile(dir / "in");
    EXPECT_EQ(read, bytes);
    WriteWholeFile(dir / "out", read);
    EXPECT_EQ(readFile(dir / "out"), bytes);
}

TEST(ReadWholeFile, FolderIsAnErrorNamingThePath) {
    TempDir dir;
    try {
        (void)ReadWholeFile(dir.path());
        FAIL() << "reading a folder succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileError::Operation::Read);
        EXPECT_EQ(std::string(error.what()),
                  "Cannot read file " + dir.path().string() + ":\nIs a directory.");
    }
}

// A FIFO would wait for a writer for ever and a device never ends: both are refused at once.
TEST(ReadWholeFile, FifoAndDeviceAreRefused) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0644), 0);
    ::alarm(10);
    for (const fs::path& path : {dir / "pipe.exe", fs::path("/dev/zero")}) {
        try {
            (void)ReadWholeFile(path);
            ADD_FAILURE() << "read " << path;
        } catch (const FileError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cannot read file " + path.string() + ":\nNot a regular file.");
        }
    }
    ::alarm(0);
}

TEST(WriteWholeFile, ShorterContentLeavesNoOldTail) {
    TempDir dir;
    writeFile(dir / "target", ByteString(1000, 0xAB));
    WriteWholeFile(dir / "target", ByteString(10, 0x01));
    EXPECT_EQ(readFile(dir / "target"), ByteString(10, 0x01));
}

TEST(WriteWholeFile, ReadThenWriteSamePath) {
    TempDir dir;
    writeFile(dir / "program.exe", everyByteValue());
    ByteString bytes = ReadWholeFile(dir / "program.exe");
    bytes[5] = 0x77;
    WriteWholeFile(dir / "program.exe", bytes);
    EXPECT_EQ(readFile(dir / "program.exe"), bytes);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "a temporary file was left behind";
}

TEST(WriteWholeFile, KeepsPermissionBitsOfTheOldFile) {
    TempDir dir;
    writeFile(dir / "tool.exe", {1, 2, 3});
    ASSERT_EQ(::chmod((dir / "tool.exe").c_str(), 0751), 0);
    WriteWholeFile(dir / "tool.exe", {4, 5});
    struct stat info {};
    ASSERT_EQ(::stat((dir / "tool.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
}

TEST(WriteWholeFile, ReadOnlyTargetIsRefusedAndKept) {
    TempDir dir;
    writeFile(dir / "locked.exe", {9, 9, 9});
    ASSERT_EQ(::chmod((dir / "locked.exe").c_str(), 0444), 0);
    try {
        WriteWholeFile(dir / "locked.exe", {1});
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write file " + (dir / "locked.exe").string() + ":\nPermission denied.");
    }
    EXPECT_EQ(readFile(dir / "locked.exe"), (ByteString{9, 9, 9}));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteWholeFile, MissingFolderIsAnErrorNamingPathAndReason) {
    TempDir dir;
    const auto target = dir / "no-such-folder" / "out.exe";
    try {
        WriteWholeFile(target, {1});
        FAIL() << "writing into a missing folder succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileError::Operation::Write);
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write file " + target.string() + ":\nNo such file or directory.");
    }
}

// A write that fails half-way (here: the file size limit, which binds root too, standing in for a
// full disk) must leave the old program exactly as it was and no temporary file beside it.
TEST(WriteWholeFile, FailedWriteLeavesOldTargetByteIdentical) {
    TempDir dir;
    const ByteString old = everyByteValue();
    writeFile(dir / "program.exe", old);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        WriteWholeFile(dir / "program.exe", ByteString(100000, 0x55));
    } catch (const FileError& error) {
        threw = true;
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write file " + (dir / "program.exe").string() + ":\nFile too large.");
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(readFile(dir / "program.exe"), old);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "the temporary file was not removed";
}

TEST(WriteWholeFile, ThroughALinkReplacesTheLinkedFile) {
    TempDir dir;
    writeFile(dir / "real.exe", {1, 2, 3});
    fs::create_symlink("real.exe", dir / "link.exe");
    WriteWholeFile(dir / "link.exe", {7});
    EXPECT_TRUE(fs::is_symlink(dir / "link.exe"));
    EXPECT_EQ(readFile(dir / "real.exe"), ByteString{7});
}

} // namespace
} // namespace orvistan
