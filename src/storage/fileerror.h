#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace orvistan {

// A file operation that failed, with the file and the operating system's reason, worded for the
// person who chose the file.
class FileError : public std::system_error {
public:
    enum class Operation { Read, Write };

    FileError(Operation operation, std::filesystem::path path, std::error_code reason);

    // The reason given for a path that names a FIFO, a device or a socket instead of a file.
    [[nodiscard]] static std::error_code notRegular();

    // The whole text a user reads: "Cannot write file X:\nReason." (std::system_error's own would
    // repeat the reason after it).
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }

    [[nodiscard]] Operation operation() const noexcept { return m_operation; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    Operation m_operation;
    std::string m_text;
    std::filesystem::path m_path;
};

} // namespace orvistan
