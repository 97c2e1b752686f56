#pragma once

#include "storage/bytestring.h"
#include "storage/tuning.h"

#include <cstddef>
#include <cstdint>

// Test helpers of the storage room that build on every platform.
namespace orvistan::test {

// ByteString that differ from position to position, so a misplaced copy shows.
inline ByteString patterned(std::size_t size, std::uint32_t seed = 1) {
    ByteString bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

// Puts the storage knobs back as the program has them when a test ends.
class TuningReset {
public:
    TuningReset() = default;
    TuningReset(const TuningReset&) = delete;
    TuningReset& operator=(const TuningReset&) = delete;
    ~TuningReset() {
        storage::tuning::setFirstCopyMethod(storage::tuning::CopyMethod::Clone);
        storage::tuning::setNamedTemporary(false);
        storage::tuning::setSearchSlice(std::size_t{1} << 20);
        storage::tuning::setSearchThreads(0);
    }
};

} // namespace orvistan::test
