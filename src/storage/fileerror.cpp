#include "storage/fileerror.h"

namespace orvistan {
namespace {

std::string describe(FileError::Operation operation, const std::filesystem::path& path,
                     const std::error_code& reason) {
    const char* verb = operation == FileError::Operation::Read ? "read" : "write";
    return std::string("Cannot ") + verb + " file " + path.string() + ":\n" + reason.message() +
           ".";
}

} // namespace

std::error_code FileError::notRegular() {
    // Not a regular file: reading a FIFO could wait for ever, and a device never ends.
    return std::make_error_code(std::errc::invalid_argument);
}

FileError::FileError(Operation operation, std::filesystem::path path, std::error_code reason)
    : std::system_error(reason), m_operation(operation), m_text(describe(operation, path, reason)),
      m_path(std::move(path)) {}

} // namespace orvistan
