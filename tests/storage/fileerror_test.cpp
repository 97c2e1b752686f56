/*
 * Pins the message FileError builds from an operation, a path and an error code, for system errors
 * and for the class's own reasons. Each table row builds one error on the same path; what() and
 * text() must both give the expected string, and code() and path() must return what the
 * constructor was given.
 */
#include "storage/fileerror.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvistan {
namespace {

struct TextCase {
    const char* name;
    FileError::Operation operation;
    std::error_code reason;
    const char* text;
};

class FileErrorText : public testing::TestWithParam<TextCase> {};

// The reason appears once and the whole text is exactly what the user is shown.
TEST_P(FileErrorText, NamesPathAndReasonOnce) {
    const auto& c = GetParam();
    const FileError error(c.operation, "/srv/out/tool.exe", c.reason);
    EXPECT_EQ(std::string(error.what()), c.text);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.code(), c.reason);
    EXPECT_EQ(error.path(), "/srv/out/tool.exe");
    // what() is virtual, so the call through the base must give the same text, without the reason
    // that std::system_error itself usually appends showing up twice.
    const std::system_error& asSystem = error;
    EXPECT_EQ(std::string(asSystem.what()), c.text) << "callers holding a system_error see it too";
}

// In the generic category the value is an errno number and the message is the C library's wording,
// so the expected strings below depend on that wording.
std::error_code errnoCode(int value) {
    return {value, std::generic_category()};
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, FileErrorText,
    testing::Values(
        TextCase{"PermissionDenied", FileError::Operation::Write, errnoCode(EACCES),
                 "Cannot write file /srv/out/tool.exe:\nPermission denied."},
        TextCase{"ReadOnlyFilesystem", FileError::Operation::Write, errnoCode(EROFS),
                 "Cannot write file /srv/out/tool.exe:\nRead-only file system."},
        TextCase{"IsADirectory", FileError::Operation::Read, errnoCode(EISDIR),
                 "Cannot read file /srv/out/tool.exe:\nIs a directory."},
        TextCase{"FileTooLarge", FileError::Operation::Write, errnoCode(EFBIG),
                 "Cannot write file /srv/out/tool.exe:\nFile too large."},
        TextCase{"NotRegular", FileError::Operation::Read, FileError::notRegular(),
                 "Cannot read file /srv/out/tool.exe:\nNot a regular file."},
        TextCase{"UntrustedLink", FileError::Operation::Write, FileError::untrustedLink(),
                 "Cannot write file /srv/out/tool.exe:\nLink in a sticky shared folder belongs "
                 "to another user."},
        TextCase{"CutShort", FileError::Operation::Read, FileError::cutShort(),
                 "Cannot read file /srv/out/tool.exe:\nFile was cut short while it was read."}),
    [](const testing::TestParamInfo<TextCase>& row) { return std::string(row.param.name); });

// Two error codes are equal only if both value and category match, and categories compare by
// address. The last check therefore needs repeated calls of notRegular() to refer to one category
// object.
TEST(FileError, OwnReasonsAreDistinctFromTheSystems) {
    EXPECT_NE(FileError::notRegular(), std::make_error_code(std::errc::invalid_argument));
    EXPECT_NE(FileError::notRegular(), FileError::untrustedLink());
    EXPECT_EQ(FileError::notRegular(), FileError::notRegular());
}

} // namespace
} // namespace orvistan
