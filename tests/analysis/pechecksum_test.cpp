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
    PeChecksum sum(field, file.size());
    sum.add(sum.words(0, file));
    return sum.value();
}

// The same sum taken over slices that start at even offsets, as a pass over a large file does.
std::uint32_t slicedChecksum(std::span<const std::uint8_t> file, std::size_t field,
                             std::size_t slice) {
    PeChecksum sum(field, file.size());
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
        // 0xffff + 0xffff + 0xffff = 0x2fffd -> 0x2 + 0xfffd = 0xffff, + 6
        ChecksumCase{
            "fold_never_leaves_a_carry", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 100, 0xffff + 6},
        ChecksumCase{"empty_file", {}, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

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
