#include "storage/fileerror.h"
#include "storage/inputfile.h"
#include "storage/modfileaccess.h"
#include "storage/replace.h"
#include "storage/tuning.h"
#include "storagehelpers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <windows.h>

namespace orvistan {
namespace {

namespace fs = std::filesystem;
using storage::InputFile;
using storage::Patch;
using storage::ReplaceRequest;
using test::patterned;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Listed through the long form, which the C library's folder listing does not take.
std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = L"\\\\?\\" + fs::absolute(folder).native() + L"\\*";
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.insert(fs::path(name).string());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

DWORD attributesOf(const fs::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

// Nested folders until the path passes MAX_PATH, made through the long form that every
// Windows call needs for it.
fs::path deepFolder(const fs::path& base) {
    fs::path deep = base;
    while (deep.native().size() < MAX_PATH + 40) {
        deep /= std::wstring(40, L'd');
        const std::wstring longName = L"\\\\?\\" + deep.native();
        if (!::CreateDirectoryW(longName.c_str(), nullptr))
            ADD_FAILURE() << "cannot make " << deep.string();
    }
    return deep;
}

TEST(WindowsInputFile, ReadsByOffsetFromSeveralThreadsOnOneHandle) {
    // A file this small is searched on one thread unless told otherwise.
    const test::TuningReset reset;
    storage::tuning::setSearchThreads(4);
    storage::tuning::setSearchSlice(64 << 10);
    const TempDir dir;
    const auto bytes = patterned(3 << 20);
    writeFile(dir / "a.exe", bytes);
    const auto file = InputFile::open(dir / "a.exe");
    ASSERT_EQ(file.size(), bytes.size());
    EXPECT_EQ(file.read(bytes.size() - 10, 100), ByteString(bytes.end() - 10, bytes.end()));
    const ByteString needle(bytes.begin() + (2 << 20) + 5, bytes.begin() + (2 << 20) + 40);
    EXPECT_EQ(file.findFirst(needle), (2u << 20) + 5);
    EXPECT_EQ(file.findLast(needle), (2u << 20) + 5);
}

struct InputRefusal {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    const char* reason;
};

void PrintTo(const InputRefusal& row, std::ostream* out) {
    *out << row.name;
}

class WindowsInputRefusal : public testing::TestWithParam<InputRefusal> {};

TEST_P(WindowsInputRefusal, SaysWhatThePathIs) {
    const TempDir dir;
    const auto path = GetParam().make(dir);
    try {
        (void)InputFile::open(path);
        ADD_FAILURE() << "opened " << path.string();
    } catch (const FileError& error) {
        EXPECT_EQ(error.text(), "Cannot read file " + path.string() + ":\n" + GetParam().reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsInputRefusal,
    testing::Values(InputRefusal{"Folder", [](const TempDir& d) { return d.path(); },
                                 "Is a directory."},
                    InputRefusal{"Missing", [](const TempDir& d) { return d / "none.exe"; },
                                 "No such file or directory."},
                    InputRefusal{"Device", [](const TempDir&) { return fs::path("NUL"); },
                                 "Not a regular file."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WindowsInputFile, MissingReadsEmptyAndMakesNothing) {
    const TempDir dir;
    const auto bytes = modFileAccess::ReadWholeFile(dir / "none.exe");
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

// The program given as its own result: the name is replaced while the open handle goes on
// reading the bytes that were searched, and the old file goes when the reader closes it.
TEST(WindowsReplace, ResultOverTheOriginalItReadsFrom) {
    const TempDir dir;
    const auto before = patterned(100000);
    writeFile(dir / "a.exe", before);
    auto expected = before;
    std::copy_n(ByteString{1, 2, 3}.begin(), 3, expected.begin() + 50000);
    {
        const auto source = InputFile::open(dir / "a.exe");
        ReplaceRequest request{&source, dir / "a.exe", before.size(), {{50000, {1, 2, 3}}}};
        (void)storage::replaceFile(request);
        EXPECT_EQ(readFile(dir / "a.exe"), expected);
        EXPECT_EQ(source.readAll(), before) << "the open original changed under its reader";
    }
    EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"a.exe"});
}

struct Landing {
    const char* name;
    bool relative;
    bool deep;
    std::uint64_t length;
};

void PrintTo(const Landing& row, std::ostream* out) {
    *out << row.name;
}

class WindowsLanding : public testing::TestWithParam<Landing> {};

// A new result, and one over an existing file, by a relative name and past MAX_PATH: the bytes
// land, cut or extended to the length, and nothing else is left in the folder.
TEST_P(WindowsLanding, LandsAndLeavesOnlyTheResult) {
    const TempDir dir;
    const auto& c = GetParam();
    const fs::path folder = c.deep ? deepFolder(dir.path()) : dir.path();
    const auto original = patterned(5000);
    const std::wstring source = L"\\\\?\\" + (folder / "in.exe").native();
    writeFile(source, original);
    const auto input = InputFile::open(folder / "in.exe");
    for (const bool existing : {false, true}) {
        fs::path target = folder / "out.exe";
        const fs::path previous = fs::current_path();
        if (c.relative) {
            fs::current_path(folder);
            target = "out.exe";
        }
        (void)storage::replaceFile({&input, target, c.length, {{10, {9, 9}}}});
        fs::current_path(previous);
        auto expected = original;
        expected.resize(c.length);
        expected[10] = expected[11] = 9;
        EXPECT_EQ(readFile(L"\\\\?\\" + (folder / "out.exe").native()), expected)
            << (existing ? "over an existing file" : "new");
        EXPECT_EQ(entriesOf(folder), (std::set<std::string>{"in.exe", "out.exe"}));
        EXPECT_EQ(attributesOf(L"\\\\?\\" + (folder / "out.exe").native()) & FILE_ATTRIBUTE_HIDDEN,
                  0u)
            << "the temporary file's hidden mark came along";
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, WindowsLanding,
                         testing::Values(Landing{"Absolute", false, false, 5000},
                                         Landing{"Relative", true, false, 4000},
                                         Landing{"PastMaxPath", false, true, 6000}),
                         [](const auto& row) { return std::string(row.param.name); });

// A temporary file a killed writer left is removed by the next replace in the folder; one a
// writer still holds is not.
TEST(WindowsReplace, AbandonedTemporaryFilesGoAndHeldOnesStay) {
    const TempDir dir;
    writeFile(dir / ".orvistan-abandoned0", patterned(10));
    writeFile(dir / ".orvistan-stillheld0", patterned(10));
    writeFile(dir / ".orvistan-notours", patterned(10));
    const HANDLE held = ::CreateFileW((dir / ".orvistan-stillheld0").c_str(), GENERIC_READ, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    (void)modFileAccess::WriteWholeFile(dir / "out.exe", patterned(20));
    ::CloseHandle(held);
    EXPECT_EQ(entriesOf(dir.path()),
              (std::set<std::string>{".orvistan-notours", ".orvistan-stillheld0", "out.exe"}));
}

TEST(WindowsReplace, ExistingResultKeepsItsAttributes) {
    const TempDir dir;
    writeFile(dir / "out.exe", patterned(10));
    ASSERT_TRUE(::SetFileAttributesW((dir / "out.exe").c_str(),
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    (void)modFileAccess::WriteWholeFile(dir / "out.exe", patterned(20));
    EXPECT_EQ(readFile(dir / "out.exe"), patterned(20));
    EXPECT_NE(attributesOf(dir / "out.exe") & FILE_ATTRIBUTE_HIDDEN, 0u);
}

struct TargetRefusal {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    const char* reason;
};

void PrintTo(const TargetRefusal& row, std::ostream* out) {
    *out << row.name;
}

class WindowsTargetRefusal : public testing::TestWithParam<TargetRefusal> {};

// Refused before anything is written: the target keeps its bytes and no temporary file is left.
TEST_P(WindowsTargetRefusal, RefusesAndLeavesAllAsItWas) {
    const TempDir dir;
    const auto target = GetParam().make(dir);
    const auto before = entriesOf(dir.path());
    const std::string expected = "Cannot write file " + target.string() + ":\n" + GetParam().reason;
    for (const bool check : {true, false}) {
        try {
            if (check)
                storage::checkTarget(target);
            else
                (void)modFileAccess::WriteWholeFile(target, patterned(30));
            ADD_FAILURE() << "wrote " << target.string();
        } catch (const FileError& error) {
            EXPECT_EQ(error.text(), expected);
        }
    }
    EXPECT_EQ(entriesOf(dir.path()), before);
    if (fs::is_regular_file(target)) {
        EXPECT_EQ(readFile(target), patterned(10));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, WindowsTargetRefusal,
    testing::Values(TargetRefusal{"ReadOnly",
                                  [](const TempDir& d) {
                                      writeFile(d / "ro.exe", patterned(10));
                                      ::SetFileAttributesW((d / "ro.exe").c_str(),
                                                           FILE_ATTRIBUTE_READONLY);
                                      return d / "ro.exe";
                                  },
                                  "Permission denied."},
                    TargetRefusal{"Folder",
                                  [](const TempDir& d) {
                                      fs::create_directory(d / "sub.exe");
                                      return d / "sub.exe";
                                  },
                                  "Is a directory."},
                    TargetRefusal{"MissingFolder",
                                  [](const TempDir& d) { return d / "none" / "out.exe"; },
                                  "No such file or directory."},
                    TargetRefusal{"Device", [](const TempDir&) { return fs::path("NUL"); },
                                  "Not a regular file."}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan
