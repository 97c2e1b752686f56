#pragma once

#include <cstdint>
#include <vector>

namespace orvistan {

// A file's bytes held whole in memory, any value allowed, never converted as text.
using ByteString = std::vector<std::uint8_t>;

} // namespace orvistan
