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

FileError::FileError(Operation operation, std::filesystem::path path, std::error_code reason)
    : std::system_error(reason, describe(operation, path, reason)), m_operation(operation),
      m_path(std::move(path)) {}

} // namespace orvistan
