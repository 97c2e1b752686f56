#include "analysis/pechecksum.h"

namespace orvistan::analysis {
namespace {

// Adding words into a 64-bit total and folding once at the end gives the same result as folding
// after every word: both keep the sum modulo 0xffff and stay non-zero once a non-zero word came.
std::uint64_t sumWords(std::span<const std::uint8_t> bytes) {
    std::uint64_t total = 0;
    const std::size_t pairs = bytes.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i)
        total += static_cast<std::uint64_t>(bytes[2 * i]) |
                 static_cast<std::uint64_t>(bytes[2 * i + 1]) << 8;
    if (bytes.size() % 2 != 0)
        total += bytes.back();
    return total;
}

std::uint32_t fold(std::uint64_t total) {
    while (total > 0xffff)
        total = (total & 0xffff) + (total >> 16);
    return static_cast<std::uint32_t>(total);
}

} // namespace

std::uint32_t peChecksum(std::span<const std::uint8_t> file, std::size_t fieldOffset) {
    std::uint64_t total = 0;
    // The field starts at an even offset in every real program (e_lfanew is 8-aligned), so the
    // words before and after it keep their pairing.
    if (fieldOffset % 2 == 0 && fieldOffset <= file.size() && 4 <= file.size() - fieldOffset) {
        total = sumWords(file.first(fieldOffset)) + sumWords(file.subspan(fieldOffset + 4));
    } else {
        total = sumWords(file);
    }
    return fold(total) + static_cast<std::uint32_t>(file.size());
}

} // namespace orvistan::analysis
