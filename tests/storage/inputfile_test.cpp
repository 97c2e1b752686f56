#include "storage/inputfile.h"
#include "storage/slicepass.h"

#include "storagetest.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using storage::InputFile;
using test::TempDir;
using test::writeFile;

// The 20-byte header that starts a 16-colour 32x32 image block.
constexpr std::array<std::uint8_t, 20> signature{0x28, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0,
                                                 0,    0, 1, 0, 4,    0, 0, 0, 0,    0};

std::string readFailure(const fs::path& path) {
    try {
        (void)InputFile::open(path);
    } catch (const FileError& error) {
        EXPECT_EQ(error.operation(), FileError::Operation::Read);
        return error.what();
    }
    return "opened";
}

TEST(InputFileOpen, ReadsExactlyTheFile) {
    TempDir dir;
    const auto bytes = test::patterned(1000);
    writeFile(dir / "a.exe", bytes);
    const auto file = InputFile::open(dir / "a.exe");
    EXPECT_EQ(file.size(), 1000u);
    const auto all = file.readAll();
    EXPECT_TRUE(std::equal(all.begin(), all.end(), bytes.begin(), bytes.end()));
    const auto tail = file.read(990, 100);
    ASSERT_EQ(tail.size(), 10u) << "read past the stated size";
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.begin() + 990));
    EXPECT_TRUE(file.read(1000, 5).empty());
}

TEST(InputFileOpen, LinkToARegularFileIsFine) {
    TempDir dir;
    writeFile(dir / "real.exe", {1, 2, 3});
    fs::create_symlink("real.exe", dir / "link.exe");
    EXPECT_EQ(InputFile::open(dir / "link.exe").size(), 3u);
}

// A FIFO without a writer would hold a blocking open for ever: the alarm turns a hang into a
// failure of this test.
TEST(InputFileOpen, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0644), 0);
    ::alarm(10);
    EXPECT_EQ(readFailure(dir / "pipe.exe"),
              "Cannot read file " + (dir / "pipe.exe").string() + ":\nNot a regular file.");
    EXPECT_EQ(readFailure(dir / "pipe.exe"), readFailure(dir / "pipe.exe"));
    ::alarm(0);
}

TEST(InputFileOpen, DeviceSocketAndFolderAreRefused) {
    TempDir dir;
    EXPECT_EQ(readFailure("/dev/zero"), "Cannot read file /dev/zero:\nNot a regular file.");
    fs::create_symlink("/dev/zero", dir / "zero.exe");
    EXPECT_EQ(readFailure(dir / "zero.exe"),
              "Cannot read file " + (dir / "zero.exe").string() + ":\nNot a regular file.");

    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = (dir / "sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(readFailure(socketPath), "Cannot read file " + socketPath + ":\nNot a regular file.");
    ::close(sock);

    EXPECT_EQ(readFailure(dir.path()),
              "Cannot read file " + dir.path().string() + ":\nIs a directory.");
}

TEST(InputFileOpen, MissingFileIsAnErrorButOpenOrEmptyGivesEmpty) {
    TempDir dir;
    EXPECT_EQ(readFailure(dir / "none.exe"),
              "Cannot read file " + (dir / "none.exe").string() + ":\nNo such file or directory.");
    const auto empty = InputFile::openOrEmpty(dir / "none.exe");
    EXPECT_FALSE(empty.exists());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(empty.findFirst(signature).has_value());
    EXPECT_TRUE(test::entriesOf(dir.path()).empty()) << "openOrEmpty created a file";

    fs::create_symlink("gone.exe", dir / "dangling.exe");
    EXPECT_THROW((void)InputFile::openOrEmpty(dir / "dangling.exe"), FileError);
}

// A file cut after it was opened must not pass for a shorter one: offsets found in it would
// point at the wrong bytes.
TEST(InputFileRead, FileCutAfterOpenIsAnError) {
    TempDir dir;
    writeFile(dir / "a.exe", test::patterned(5000));
    const auto file = InputFile::open(dir / "a.exe");
    ASSERT_EQ(::truncate((dir / "a.exe").c_str(), 100), 0);
    try {
        (void)file.readAll();
        FAIL() << "a cut file read as complete";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read file " + (dir / "a.exe").string() +
                                                 ":\nFile was cut short while it was read.");
    }
    EXPECT_THROW((void)file.findLast(signature), FileError);
    test::TuningReset reset;
    storage::tuning::setSearchThreads(3);
    EXPECT_THROW((void)file.findFirst(signature), FileError) << "lost on a helper thread";
    EXPECT_THROW((void)file.findLast(signature), FileError) << "lost on a helper thread";
}

// A background full of the signature's first byte and of the signature less its last byte, so
// every anchor the scan jumps to is a near miss.
ByteString nearMisses(std::size_t size) {
    ByteString bytes(size, 0x28);
    for (std::size_t at = 0; at + signature.size() - 1 <= size; at += 23)
        std::copy(signature.begin(), signature.end() - 1,
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
    bytes.resize(size);
    return bytes;
}

void put(ByteString& bytes, std::size_t at) {
    std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

using test::Split;
using SliceSearch = test::SplitTest;

// Every position of one signature, and pairs of them, in a file read in slices of the given
// size and split in parts searched side by side: a signature that starts in one slice or part and
// ends in the next is found forward and backward, at offset 0 and at the very end; one a byte
// short at the end is not.
TEST_P(SliceSearch, FindsEveryPositionAcrossSliceBorders) {
    constexpr std::size_t size = 130;
    const auto path = m_dir / "a.exe";
    for (std::size_t at = 0; at + signature.size() <= size; ++at) {
        auto bytes = nearMisses(size);
        put(bytes, at);
        writeFile(path, bytes);
        const auto file = InputFile::open(path);
        ASSERT_EQ(file.findFirst(signature), at) << "at " << at;
        ASSERT_EQ(file.findLast(signature), at) << "at " << at;
    }
    for (std::size_t first = 0; first + 2 * signature.size() <= size; first += 7) {
        for (std::size_t last = first + signature.size(); last + signature.size() <= size;
             last += 5) {
            auto bytes = nearMisses(size);
            put(bytes, first);
            put(bytes, last);
            writeFile(path, bytes);
            const auto file = InputFile::open(path);
            ASSERT_EQ(file.findFirst(signature), first);
            ASSERT_EQ(file.findLast(signature), last);
        }
    }
    auto bytes = nearMisses(size);
    std::copy(signature.begin(), signature.end() - 1, bytes.end() - (signature.size() - 1));
    writeFile(path, bytes);
    const auto file = InputFile::open(path);
    EXPECT_FALSE(file.findFirst(signature).has_value());
    EXPECT_FALSE(file.findLast(signature).has_value());
}

INSTANTIATE_TEST_SUITE_P(Slices, SliceSearch,
                         testing::Values(Split{1, 1}, Split{2, 1}, Split{19, 1}, Split{20, 1},
                                         Split{21, 1}, Split{39, 1}, Split{64, 1}, Split{4096, 1},
                                         Split{7, 2}, Split{20, 3}, Split{64, 5}, Split{4096, 7},
                                         Split{1, 111}),
                         test::splitName);

// A program large enough to be searched in parts on several threads, with a signature near
// every eighth of it: the first and the last are the ones found.
TEST(SliceSearchDefault, LargeFileSearchedInParts) {
    TempDir dir;
    const std::size_t size = std::size_t{40} << 20;
    ByteString bytes(size, 0);
    for (std::size_t k = 1; k < 8; ++k)
        put(bytes, size / 8 * k - 9);
    writeFile(dir / "big.exe", bytes);
    const auto file = InputFile::open(dir / "big.exe");
    EXPECT_EQ(file.findFirst(signature), size / 8 - 9);
    EXPECT_EQ(file.findLast(signature), size / 8 * 7 - 9);
    put(bytes, 0);
    put(bytes, size - signature.size());
    writeFile(dir / "big.exe", bytes);
    const auto again = InputFile::open(dir / "big.exe");
    EXPECT_EQ(again.findFirst(signature), 0u);
    EXPECT_EQ(again.findLast(signature), size - signature.size());
    test::writeFile(dir / "none.exe", ByteString(size, 0x28));
    const auto none = InputFile::open(dir / "none.exe");
    EXPECT_FALSE(none.findFirst(signature).has_value());
    EXPECT_FALSE(none.findLast(signature).has_value());
}

// Within a range, only matches lying wholly inside it count: one that starts before it or runs
// past its end is not found, whether the range is searched in one slice or in parts.
TEST(SliceSearchDefault, RangeCountsOnlyMatchesWhollyInside) {
    TempDir dir;
    const std::size_t size = std::size_t{40} << 20;
    ByteString bytes(size, 0);
    const std::size_t a = 1000, b = size / 2 + 3, c = size - 5000;
    for (const std::size_t at : {a, b, c})
        put(bytes, at);
    writeFile(dir / "big.exe", bytes);
    const auto file = InputFile::open(dir / "big.exe");
    const std::size_t m = signature.size();
    EXPECT_EQ(file.findFirst(signature, 0, size), a);
    EXPECT_EQ(file.findFirst(signature, a + 1, size), b);
    EXPECT_EQ(file.findFirst(signature, a, a + m), a);
    EXPECT_FALSE(file.findFirst(signature, a, a + m - 1));
    EXPECT_EQ(file.findLast(signature, 0, size), c);
    EXPECT_EQ(file.findLast(signature, 0, c + m - 1), b);
    EXPECT_EQ(file.findLast(signature, b, c), b);
    EXPECT_FALSE(file.findLast(signature, b + 1, c + m - 1));
    EXPECT_FALSE(file.findFirst(signature, c + 1, size));
    EXPECT_FALSE(file.findFirst(signature, size, size + 100));
}

// The slice the program really uses: a signature split across its first border.
TEST(SliceSearchDefault, SignatureSplitAcrossTheFirstBorder) {
    TempDir dir;
    const std::size_t slice = storage::passSlice();
    auto bytes = ByteString(2 * slice + 100, 0);
    put(bytes, slice - 9);
    put(bytes, slice + slice - 11);
    writeFile(dir / "big.exe", bytes);
    const auto file = InputFile::open(dir / "big.exe");
    EXPECT_EQ(file.findFirst(signature), slice - 9);
    EXPECT_EQ(file.findLast(signature), 2 * slice - 11);
}

TEST(SliceSearchDefault, NeedleLongerThanFileOrEmpty) {
    TempDir dir;
    writeFile(dir / "short.exe", {0x28, 0, 0});
    const auto file = InputFile::open(dir / "short.exe");
    EXPECT_FALSE(file.findFirst(signature).has_value());
    EXPECT_FALSE(file.findLast(signature).has_value());
    EXPECT_FALSE(file.findFirst({}).has_value());
}

} // namespace
} // namespace orvistan
