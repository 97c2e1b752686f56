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

    [[nodiscard]] Operation operation() const noexcept { return m_operation; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return m_path; }

private:
    Operation m_operation;
    std::filesystem::path m_path;
};

} // namespace orvistan
