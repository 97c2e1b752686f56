#include "programfile.h"

#include "storage/modfileaccess.h"
#include "usage.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace orvistan::cli {

std::optional<ByteString> readProgram(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        complain("cannot read " + path + ": " +
                 std::make_error_code(std::errc::no_such_file_or_directory).message());
        return std::nullopt;
    }
    try {
        return modFileAccess::ReadWholeFile(path);
    } catch (const FileError& error) {
        std::cerr << error.what() << '\n';
        return std::nullopt;
    }
}

std::string offsetText(std::size_t offset) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%08zx (%zu)", offset, offset);
    return text;
}

} // namespace orvistan::cli
