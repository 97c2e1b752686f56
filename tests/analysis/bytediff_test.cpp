/*
 * Checks differingRanges by building two buffers that agree byte for byte, altering chosen bytes
 * of the second and comparing the runs it returns with a written-out list.
 */
#include "analysis/bytediff.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvistan::analysis {
namespace {

// Expected ranges are an offset and a length. changedInB must hold offsets below sizeB, as they
// index b directly.
struct DiffCase {
    const char* name;
    std::size_t sizeA;
    std::size_t sizeB;
    std::vector<std::size_t> changedInB;
    std::vector<ByteRange> expected;
};
void PrintTo(const DiffCase& c, std::ostream* out) {
    *out << c.name;
}

class DifferingRanges : public testing::TestWithParam<DiffCase> {};

TEST_P(DifferingRanges, FindsEveryRun) {
    const auto& c = GetParam();
    std::vector<std::uint8_t> a(c.sizeA), b(c.sizeB);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i * 7);
    // XOR with 0xff changes the byte whatever its value, so a listed offset is sure to differ:
    // 0x07 becomes 0xf8.
    for (const auto at : c.changedInB)
        b[at] = static_cast<std::uint8_t>(b[at] ^ 0xff);
    EXPECT_EQ(differingRanges(a, b), c.expected);
}

// With sizes 100 and 104, bytes 100 to 103 count as different, and changes at 98 and 99 run into
// them: one range of 6 from 98.
INSTANTIATE_TEST_SUITE_P(
    Runs, DifferingRanges,
    testing::Values(DiffCase{"equal", 9000, 9000, {}, {}},
                    DiffCase{"first_byte", 100, 100, {0}, {{0, 1}}},
                    DiffCase{"last_byte", 100, 100, {99}, {{99, 1}}},
                    DiffCase{"adjacent_bytes_make_one_run", 100, 100, {10, 11, 12}, {{10, 3}}},
                    DiffCase{"gap_makes_two_runs", 100, 100, {10, 12}, {{10, 1}, {12, 1}}},
                    DiffCase{"run_across_a_skip_boundary", 9000, 9000, {4095, 4096}, {{4095, 2}}},
                    DiffCase{"far_past_the_first_stretch", 9000, 9000, {8999}, {{8999, 1}}},
                    DiffCase{"longer_result_adds_a_tail", 100, 104, {}, {{100, 4}}},
                    DiffCase{"shorter_result_is_a_tail_too", 104, 100, {}, {{100, 4}}},
                    DiffCase{"change_touching_the_tail_joins_it", 100, 104, {98, 99}, {{98, 6}}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan::analysis
