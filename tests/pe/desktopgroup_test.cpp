#include "pe/iconchoice.h"
#include "pe/icondirectory.h"

#include "groupnames.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvistan::pe {
namespace {

using test::named;
using test::numbered;

// expected counts positions in groups as stored, not as sorted: for {5, 2, 9} it is 1, the place
// where 2 stands.
struct GroupCase {
    const char* name;
    std::vector<IconGroup> groups;
    std::size_t expected;
};
// gtest finds this by argument-dependent lookup and prints the row's name when a case fails,
// instead of the struct's raw bytes.
void PrintTo(const GroupCase& c, std::ostream* out) {
    *out << c.name;
}

class DesktopGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(DesktopGroup, TakesTheFirstInDesktopOrder) {
    EXPECT_EQ(desktopGroupIndex(GetParam().groups), GetParam().expected);
}

// Names rank before numbers, and names compare by character code: 'Z' (0x5A) is below 'a' (0x61),
// so "Zeta" precedes "alpha", and 'A' below 'M' puts the longer "APP_ICON_LONG" ahead of
// "MAINICON".
INSTANTIATE_TEST_SUITE_P(
    Order, DesktopGroup,
    testing::Values(GroupCase{"lowest_number_wins_over_stored_order",
                              {numbered(5), numbered(2), numbered(9)},
                              1},
                    GroupCase{"a_name_wins_over_any_number", {numbered(1), named("ZAPP")}, 1},
                    GroupCase{"names_compare_case_sensitively_upper_before_lower",
                              {named("alpha"), named("Zeta")},
                              1},
                    GroupCase{"names_compare_by_character_not_length",
                              {named("MAINICON"), named("APP_ICON_LONG")},
                              1},
                    GroupCase{"single_group", {numbered(32512)}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DesktopGroup, NoGroupsNoIcon) {
    EXPECT_EQ(desktopGroupIndex({}), std::nullopt);
}

// The directory keeps a side in one byte, so 256 has to be written as 0.
IconDirEntry image(std::uint32_t size, std::uint32_t bits, std::uint32_t colours = 0) {
    IconDirEntry entry;
    entry.width = static_cast<std::uint8_t>(size);
    entry.height = static_cast<std::uint8_t>(size);
    entry.colourCount = static_cast<std::uint8_t>(colours);
    entry.bitCount = static_cast<std::uint16_t>(bits);
    return entry;
}

struct ImageCase {
    const char* name;
    std::vector<IconDirEntry> entries;
    std::uint32_t size;
    std::size_t expected;
};
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

class DesktopImage : public testing::TestWithParam<ImageCase> {};

// No display depth is passed, so the rows rest on the default one and are written for 32 bits.
TEST_P(DesktopImage, PicksWhatA32BitDesktopShows) {
    EXPECT_EQ(microsoftIconChoice(candidatesOf(GetParam().entries), GetParam().size),
              GetParam().expected);
}

// Size is settled before depth: asked for 32, {16 at 32 bits, 24 at 4 bits} gives the 24-pixel
// image. With a bit count of 0, 16 colours read as 4 bits and beat 2 colours, which read as 1.
INSTANTIATE_TEST_SUITE_P(
    Choice, DesktopImage,
    testing::Values(
        ImageCase{"only_16_colour_image_is_shown", {image(32, 4)}, 32, 0},
        ImageCase{
            "deeper_image_of_same_size_hides_16_colours", {image(32, 4), image(32, 32)}, 32, 1},
        ImageCase{"display_depth_beats_an_earlier_8_bits",
                  {image(32, 4), image(32, 8), image(32, 32)},
                  32,
                  2},
        ImageCase{"32_bits_beat_an_earlier_24", {image(32, 24), image(32, 32)}, 32, 1},
        ImageCase{"without_32_bits_the_deepest_below", {image(32, 8), image(32, 24)}, 32, 1},
        ImageCase{"48_and_16_at_32_takes_16", {image(48, 32), image(16, 32)}, 32, 1},
        ImageCase{
            "larger_image_never_beats_one_within_the_size", {image(48, 32), image(32, 4)}, 32, 1},
        ImageCase{"small_request_takes_16_pixel_image", {image(32, 32), image(16, 4)}, 16, 1},
        ImageCase{"closest_size_below_the_request", {image(16, 32), image(24, 4)}, 32, 1},
        ImageCase{"all_larger_takes_the_smallest", {image(64, 32), image(48, 4)}, 32, 1},
        ImageCase{"zero_width_means_256", {image(0, 32), image(48, 4)}, 32, 1},
        ImageCase{"4_bits_beat_1_bit_without_a_deep_image", {image(32, 1), image(32, 4)}, 32, 1},
        ImageCase{
            "zero_bit_count_reads_depth_from_colours", {image(32, 0, 16), image(32, 0, 2)}, 32, 0},
        ImageCase{
            "zero_bit_count_zero_colours_is_deep", {image(32, 0, 16), image(32, 0, 0)}, 32, 1}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan::pe
