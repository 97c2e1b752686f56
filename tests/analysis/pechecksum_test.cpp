#include "integrity/integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

namespace orvistan::analysis {
namespace {

struct ChecksumCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t field;
    std::uint32_t expected;
};
void PrintTo(const ChecksumCase& c, std::ostream* out) {
    *out << c.name;
}

std::uint32_t peChecksum(std::span<const std::uint8_t> file, std::size_t field) {
    integrity::PeChecksum sum(field, file.size());
    sum.add(sum.words(0, file));
    return sum.value();
}

// The same sum taken over slices that start at even offsets, as a pass over a large file does.
std::uint32_t slicedChecksum(std::span<const std::uint8_t> file, std::size_t field,
                             std::size_t slice) {
    integrity::PeChecksum sum(field, file.size());
    for (std::size_t at = 0; at < file.size(); at += slice)
        sum.add(sum.words(at, file.subspan(at, std::min(slice, file.size() - at))));
    return sum.value();
}

class PeChecksumSum : public testing::TestWithParam<ChecksumCase> {};

TEST_P(PeChecksumSum, MatchesTheSumWorkedByHand) {
    EXPECT_EQ(peChecksum(GetParam().bytes, GetParam().field), GetParam().expected);
    for (const std::size_t slice : {2u, 4u, 6u})
        EXPECT_EQ(slicedChecksum(GetParam().bytes, GetParam().field, slice), GetParam().expected)
            << "in slices of " << slice;
}

// Worked by hand: each value is the folded word sum plus the length.
INSTANTIATE_TEST_SUITE_P(
    Tiny, PeChecksumSum,
    testing::Values(
        // 0x0201 + 0x0403 + 0x0005 (odd byte padded) = 0x0609, + 5
        ChecksumCase{"odd_length_pads_last_byte", {1, 2, 3, 4, 5}, 100, 0x0609 + 5},
        // 0xffff + 0x0002 = 0x10001, folded to 0x0002, + 4
        ChecksumCase{"carry_folds_back", {0xff, 0xff, 0x02, 0x00}, 100, 0x0002 + 4},
        // the field's four bytes 0xaa 0xbb 0xcc 0xdd are left out: 0x0001 + 0x0002, + 8
        ChecksumCase{
            "field_is_skipped", {0x01, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0x02, 0x00}, 2, 0x0003 + 8},
        // 0xffff + 0xffff + 0xffff = 0x2fffd -> 0x2 + 0xfffd = 0xffff, the ones' complement
        // zero the loader's check ends at as 0, + 6
        ChecksumCase{
            "a_multiple_of_0xffff_is_zero", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 100, 0 + 6},
        ChecksumCase{"empty_file", {}, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// The check the loader makes of a file whose CheckSum is set: every word summed with the stored
// value in place, folding each carry back, then the stored value's two halves taken back out in
// ones' complement (a borrow costs one more), and the length added.
std::uint32_t loadersCheck(std::span<const std::uint8_t> file, std::size_t field) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < file.size(); at += 2) {
        sum += file[at] | (at + 1 < file.size() ? std::uint32_t{file[at + 1]} << 8 : 0u);
        if (sum > 0xffff)
            sum = (sum & 0xffff) + (sum >> 16);
    }
    const std::uint32_t stored = file[field] | file[field + 1] << 8 |
                                 static_cast<std::uint32_t>(file[field + 2]) << 16 |
                                 static_cast<std::uint32_t>(file[field + 3]) << 24;
    for (const std::uint32_t half : {stored & 0xffff, stored >> 16})
        sum = (sum & 0xffff) >= half ? sum - half : ((sum - half) & 0xffff) - 1;
    return sum + static_cast<std::uint32_t>(file.size());
}

// What a fixed checksum writes passes the loader's check, also when the other words sum to a
// multiple of 0xffff (one file in 65,535), where 0xffff and 0 are the same sum.
TEST(PeChecksumField, TheValueWrittenPassesTheLoadersCheck) {
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (std::size_t round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> file(8 + round % 57);
        std::generate(file.begin(), file.end(), next);
        constexpr std::size_t field = 4;
        if (round % 3 == 0) {
            // The first word made to bring the others to a multiple of 0xffff.
            file[0] = file[1] = 0;
            file[field] = file[field + 1] = file[field + 2] = file[field + 3] = 0;
            std::uint32_t others =
                loadersCheck(file, field) - static_cast<std::uint32_t>(file.size());
            const std::uint32_t need = (0xffff - others % 0xffff) % 0xffff;
            file[0] = static_cast<std::uint8_t>(need);
            file[1] = static_cast<std::uint8_t>(need >> 8);
        }
        const std::uint32_t value = peChecksum(file, field);
        for (std::size_t i = 0; i < 4; ++i)
            file[field + i] = static_cast<std::uint8_t>(value >> (8 * i));
        ASSERT_EQ(loadersCheck(file, field), value) << "round " << round;
    }
}

TEST(PeChecksumField, ValueInTheFieldDoesNotChangeTheSum) {
    std::vector<std::uint8_t> file(64, 0x11);
    const auto before = peChecksum(file, 24);
    file[24] = 0x12;
    file[27] = 0x99;
    EXPECT_EQ(peChecksum(file, 24), before);
    file[28] = 0x12;
    EXPECT_NE(peChecksum(file, 24), before);
}

} // namespace
} // namespace orvistan::analysis
