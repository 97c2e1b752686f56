#include "pe/groupchoice.h"

#include "groupnames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvistan::pe {
namespace {

using test::named;
using test::numbered;

// The groups as a resource compiler leaves them: names upper-case, one differing from another
// only in case, one named like a keyword, and numbered ones.
const std::vector<IconGroup>& program() {
    static const std::vector<IconGroup> groups{numbered(7),  named("IDI_ICON1"), named("Idi_Icon1"),
                                               named("ALL"), numbered(1),        named("MAINICON")};
    return groups;
}

struct ChoiceCase {
    const char* name;
    const char* wanted;
    GroupAsk ask;
    std::optional<std::vector<std::size_t>> expected;
};
void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class GroupChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(GroupChoice, NamesTheGroupsTheLoaderWould) {
    EXPECT_EQ(chooseGroups(program(), GetParam().wanted, GetParam().ask), GetParam().expected);
}

using V = std::vector<std::size_t>;
constexpr auto any = GroupAsk::AnyGroups;
constexpr auto one = GroupAsk::OneGroup;

INSTANTIATE_TEST_SUITE_P(
    NameByAsk, GroupChoice,
    testing::Values(
        ChoiceCase{"lower_case_finds_upper_in_place", "mainicon", any, V{5}},
        ChoiceCase{"lower_case_finds_upper_growing", "mainicon", one, V{5}},
        ChoiceCase{"exact_case_wins_over_an_earlier_case_twin_in_place", "Idi_Icon1", any, V{2}},
        ChoiceCase{"exact_case_wins_over_an_earlier_case_twin_growing", "Idi_Icon1", one, V{2}},
        ChoiceCase{"mixed_case_takes_the_first_case_twin_in_place", "idi_icon1", any, V{1}},
        ChoiceCase{"mixed_case_takes_the_first_case_twin_growing", "idi_icon1", one, V{1}},
        ChoiceCase{"hash_number_in_place", "#1", any, V{4}},
        ChoiceCase{"bare_number_growing", "7", one, V{0}},
        ChoiceCase{"desktop_takes_the_first_name_in_place", "desktop", any, V{3}},
        ChoiceCase{"desktop_takes_the_first_name_growing", "desktop", one, V{3}},
        ChoiceCase{"all_is_every_group_in_place", "all", any, V{0, 1, 2, 3, 4, 5}},
        ChoiceCase{"all_is_a_name_growing", "all", one, V{3}},
        ChoiceCase{"unknown_name_in_place", "IDI_ICON2", any, std::nullopt},
        ChoiceCase{"unknown_number_growing", "#2", one, std::nullopt},
        ChoiceCase{"a_prefix_is_not_the_name", "MAIN", any, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GroupChoice, DesktopOfNoGroupsIsNone) {
    EXPECT_EQ(chooseGroups({}, "desktop", GroupAsk::OneGroup), V{});
    EXPECT_EQ(chooseGroups({}, "MAINICON", GroupAsk::AnyGroups), std::nullopt);
}

} // namespace
} // namespace orvistan::pe
