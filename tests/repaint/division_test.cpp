// Sharing a run's bytes among its images: which way each image is made in, given their lengths.
#include "repaint/budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvistan::repaint {
namespace {

struct Case {
    const char* name;
    std::vector<std::vector<Way>> ways; // per image, best first
    std::uint64_t run = 0;
    std::uint32_t alignment = 1;
    bool fits = false;
    std::vector<std::size_t> chosen; // when it fits
};

class Divide : public testing::TestWithParam<Case> {};

TEST_P(Divide, TakesTheBestWaysThatFitTogether) {
    const Case& c = GetParam();
    std::size_t asked = 0;
    const Ways ways = [&](std::size_t i, std::size_t k) -> std::optional<Way> {
        ++asked;
        if (k >= c.ways[i].size())
            return std::nullopt;
        return c.ways[i][k];
    };
    const Division out = divide(c.ways.size(), ways, c.run, c.alignment);
    EXPECT_EQ(out.fits, c.fits);
    if (!c.fits)
        return;
    EXPECT_EQ(out.chosen, c.chosen);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < c.ways.size(); ++i)
        sizes.push_back(c.ways[i][out.chosen[i]].bytes);
    EXPECT_EQ(out.used, laidOut(sizes, c.alignment));
    EXPECT_LE(out.used, c.run);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Divide,
    testing::Values(
        Case{"everyBestWayFits", {{{100, 0}, {60, 1}}, {{50, 0}}}, 150, 1, true, {0, 0}},
        Case{"endsExactlyAtTheRunsEnd", {{{100, 0}}, {{50, 0}}}, 150, 1, true, {0, 0}},
        Case{"oneByteShortStepsDown", {{{100, 0}, {60, 1}}, {{50, 0}}}, 149, 1, true, {1, 0}},
        // Bytes move to where they keep quality: the bitmap that becomes a PNG of all its
        // pixels goes first, and the large image keeps its colours.
        Case{"losslessStepBeforeColours",
             {{{1000, 0}, {500, 1}}, {{900, 0}, {300, 0}, {100, 1}}},
             1400,
             1,
             true,
             {0, 1}},
        // Both must give up colours: the one saving more bytes first, then the other, before
        // either gives up more.
        Case{"colourLossesEvenOut",
             {{{1000, 0}, {600, 1}, {400, 2}}, {{500, 0}, {400, 1}, {300, 2}}},
             1000,
             1,
             true,
             {1, 1}},
        // A longer way further down is skipped for the next shorter one.
        Case{"longerWayIsPassedOver", {{{100, 0}, {120, 1}, {80, 2}}}, 90, 1, true, {2}},
        // Alignment counts: 3 + pad 1 + 3 = 7 does not fit in 6.
        Case{"alignmentBetweenImages", {{{3, 0}, {2, 1}}, {{3, 0}}}, 6, 2, true, {1, 0}},
        Case{"nothingShortEnough", {{{100, 0}, {90, 1}}, {{50, 0}}}, 120, 1, false, {}},
        Case{"imageWithNoWay", {{{10, 0}}, {}}, 100, 1, false, {}}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(Divide, AsksForLaterWaysOnlyWhenTheRunIsShort) {
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    const Ways ways = [&](std::size_t i, std::size_t k) -> std::optional<Way> {
        asked.emplace_back(i, k);
        return Way{100 - 10 * k, static_cast<int>(k)};
    };
    const Division out = divide(3, ways, 300, 1);
    EXPECT_TRUE(out.fits);
    EXPECT_EQ(asked.size(), 3u) << "only each image's best way";
}

} // namespace
} // namespace orvistan::repaint
