#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace orvistan {

// A file operation that failed, with the file and the operating system's reason, worded for the
// person who chose the file: "Cannot write file X:\nPermission denied."
class FileError : public std::system_error {
public:
    enum class Operation { Read, Write };

    FileError(Operation operation, std::filesystem::path path, std::error_code reason);

    // The reason given for a path that names a FIFO, a device or a socket instead of a file.
    [[nodiscard]] static std::error_code notRegular();
    // The reason given for a link that another user placed in a sticky world-writable folder.
    [[nodiscard]] static std::error_code untrustedLink();
    // The reason given when a file ends before the size it had when it was opened.
    [[nodiscard]] static std::error_code cutShort();

    [[nodiscard]] Operation operation() const noexcept { return m_operation; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }
    // The whole user-visible text, the reason given once; what() gives the same.
    [[nodiscard]] const std::string& text() const noexcept { return m_text; }
    [[nodiscard]] const char* what() const noexcept override { return m_text.c_str(); }

private:
    Operation m_operation;
    std::filesystem::path m_path;
    std::string m_text;
};

} // namespace orvistan
