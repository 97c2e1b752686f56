#pragma once

#include <cstdint>
#include <vector>

namespace orvistan {

// A file's bytes, any value allowed, never converted as text: the one byte type of every room.
// Programs are read in slices, so no buffer needs to hold a whole large program.
using ByteString = std::vector<std::uint8_t>;

} // namespace orvistan
