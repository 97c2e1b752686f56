#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace orvistan::storage::windows {

// The absolute form of path as Windows' wide-character calls take it: made absolute against the
// current folder, with the \\?\ prefix on a drive or network path so it may pass MAX_PATH.
// A device path (\\.\NUL) stays as it is, so it can be told apart from a file and refused.
[[nodiscard]] std::wstring longPath(const std::filesystem::path& path);

// A Windows error code as the reason a message gives. The common ones are given as the C
// library's codes, so a message reads word for word as it does on Linux.
[[nodiscard]] std::error_code reason(unsigned long error);
// The reason for the calling thread's last error.
[[nodiscard]] std::error_code lastReason();

} // namespace orvistan::storage::windows
