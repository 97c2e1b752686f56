#pragma once

#include "storage/bytestring.h"

#include <optional>
#include <string>

namespace orvistan::cli {

// The whole file at path, or nullopt after telling standard error why it cannot be read (a
// missing file is an error here: looking into nothing helps nobody).
[[nodiscard]] std::optional<ByteString> readProgram(const std::string& path);

// "0x00001234 (4660)"
[[nodiscard]] std::string offsetText(std::size_t offset);

} // namespace orvistan::cli
