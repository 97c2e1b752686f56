/*
 * Sets the Windows and wine rules for choosing an icon image side by side. Each row gives one list
 * of images, a requested size and a display depth, and both choosers run on the same input; where
 * the two expected indices differ, the row shows a point on which the desktops part. A separate
 * test pins how a depth is worked out from a directory entry's bit count and colour count.
 */
#include "pe/iconchoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvistan::pe {
namespace {

IconCandidate square(std::uint32_t side, std::uint32_t depth) {
    return {side, side, depth};
}

// microsoft and wine are indices into images, or nullopt when there is nothing to choose from.
// display stands last with a default, so a row names it only when it tests another depth.
struct ChoiceRow {
    const char* name;
    std::vector<IconCandidate> images;
    std::uint32_t size;
    std::optional<std::size_t> microsoft;
    std::optional<std::size_t> wine;
    std::uint32_t display = displayDepth;
};

void PrintTo(const ChoiceRow& row, std::ostream* out) {
    *out << row.name;
}

class IconChoice : public testing::TestWithParam<ChoiceRow> {};

TEST_P(IconChoice, EachDesktopDrawsItsOwnImage) {
    const auto& row = GetParam();
    EXPECT_EQ(microsoftIconChoice(row.images, row.size, row.display), row.microsoft);
    EXPECT_EQ(wineIconChoice(row.images, row.size, row.display), row.wine);
}

// At 32, sides 40 and 24 are both 8 away: Windows takes 24 because it fits within the request,
// wine whichever is stored first. The 32x16 image is an exact match for Windows, while wine
// prefers the 28-pixel square, so the longer side alone does not decide there.
INSTANTIATE_TEST_SUITE_P(
    Rules, IconChoice,
    testing::Values(
        // Windows never takes a larger image while a smaller one exists; wine takes the first
        // of two equally distant ones.
        ChoiceRow{"48_and_16_at_32", {square(48, 32), square(16, 32)}, 32, 1, 0},
        ChoiceRow{"8_bit_before_32_bit_takes_the_display_depth",
                  {square(32, 8), square(32, 32)},
                  32,
                  1,
                  1},
        ChoiceRow{"first_of_two_at_display_depth", {square(32, 32), square(32, 32)}, 32, 0, 0},
        ChoiceRow{"deepest_below_the_display_without_its_depth",
                  {square(32, 4), square(32, 24), square(32, 8)},
                  32,
                  1,
                  1},
        ChoiceRow{"all_deeper_than_the_display_takes_the_shallowest",
                  {square(32, 32), square(32, 24)},
                  32,
                  1,
                  1,
                  16},
        ChoiceRow{"display_depth_of_8_beats_deeper_images",
                  {square(32, 32), square(32, 4), square(32, 8)},
                  32,
                  2,
                  2,
                  8},
        ChoiceRow{"all_larger_takes_the_smallest", {square(64, 32), square(48, 4)}, 32, 1, 1},
        ChoiceRow{"size_beats_depth", {square(48, 32), square(32, 4)}, 32, 1, 1},
        ChoiceRow{"closest_below_against_closer_above",
                  {square(16, 32), square(24, 32), square(40, 32)},
                  32,
                  1,
                  1},
        ChoiceRow{
            "tie_above_and_below_wine_takes_first", {square(40, 32), square(24, 32)}, 32, 1, 0},
        ChoiceRow{
            "256_asked_256_given", {square(48, 32), square(256, 32), square(16, 4)}, 256, 1, 1},
        ChoiceRow{"small_icon_from_a_full_set",
                  {square(256, 32), square(48, 32), square(32, 32), square(16, 32), square(32, 4),
                   square(16, 4)},
                  16,
                  3,
                  3},
        ChoiceRow{"20_pixels_between_16_and_24", {square(16, 32), square(24, 32)}, 20, 0, 0},
        ChoiceRow{"oblong_counts_by_its_longer_side",
                  {IconCandidate{32, 16, 32}, square(28, 32)},
                  32,
                  0,
                  1},
        ChoiceRow{"exact_size_beats_a_deeper_near_one", {square(31, 32), square(32, 4)}, 32, 1, 1},
        ChoiceRow{"empty_group", {}, 32, std::nullopt, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

// A bit count other than zero stands as it is. Otherwise the depth is the number of bits needed to
// number the colours: 16 needs 4, and 3 is rounded up to 2. No colour count either means 8 bits,
// since 256 colours do not fit the directory's one-byte field.
TEST(IconChoice, DepthFromTheColourCountWhenTheBitCountIsZero) {
    EXPECT_EQ(claimedDepth(32, 0), 32u);
    EXPECT_EQ(claimedDepth(0, 16), 4u);
    EXPECT_EQ(claimedDepth(0, 2), 1u);
    EXPECT_EQ(claimedDepth(0, 3), 2u);
    EXPECT_EQ(claimedDepth(0, 0), 8u);
}

} // namespace
} // namespace orvistan::pe
