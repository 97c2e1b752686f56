// Sharing a run's bytes among its images: which way each image is made in, given their lengths.
#include "repaint/budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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
    const Ways ways = [&](std::size_t i, std::size_t k) -> std::optional<Way> {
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

// Knowing what each way gives up before it is made changes no choice, and asks for no more ways.
TEST_P(Divide, KnownLossesChooseTheSameWays) {
    const Case& c = GetParam();
    std::size_t asked = 0;
    const Ways ways = [&](std::size_t i, std::size_t k) -> std::optional<Way> {
        ++asked;
        if (k >= c.ways[i].size())
            return std::nullopt;
        return c.ways[i][k];
    };
    const Losses losses = [&](std::size_t i, std::size_t k) -> std::optional<int> {
        if (k >= c.ways[i].size())
            return std::nullopt;
        return c.ways[i][k].loss;
    };
    const Division plain = divide(c.ways.size(), ways, c.run, c.alignment);
    const std::size_t askedPlain = std::exchange(asked, 0);
    const Division known = divide(c.ways.size(), ways, c.run, c.alignment, losses);
    EXPECT_EQ(known.fits, plain.fits);
    EXPECT_EQ(known.chosen, plain.chosen);
    EXPECT_EQ(known.used, plain.used);
    EXPECT_EQ(known.worstLoss, plain.worstLoss);
    EXPECT_EQ(known.traded, plain.traded);
    EXPECT_LE(asked, askedPlain);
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
        // The first image gives up colours, then the second gives up more than was short: the
        // first takes its colours back with the bytes left.
        Case{"leftoverGoesBack",
             {{{500, 0}, {440, 1}}, {{900, 0}, {860, 1}, {100, 2}}},
             1000,
             1,
             true,
             {0, 2}},
        // The bytes left would take the image that gave way without loss back, but an image
        // still gives up colours: it stays given way.
        Case{"leftoverStaysWhileColoursAreLost",
             {{{500, 0}, {100, 0}}, {{900, 0}, {450, 1}}},
             999,
             1,
             true,
             {1, 1}},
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

// A way that gives up more colours than another image's next way is not made while that one is
// still to take: a palette is costly to choose.
TEST(Divide, KnownLossesSpareWaysThatCannotWin) {
    std::vector<std::pair<std::size_t, std::size_t>> asked;
    // Image 0's ways lose 0 then 1; image 1 has one more way, losing 2.
    const std::vector<std::vector<Way>> table{{{400, 0}, {350, 1}}, {{500, 1}, {300, 2}}};
    const Ways ways = [&](std::size_t i, std::size_t k) -> std::optional<Way> {
        asked.emplace_back(i, k);
        return k < table[i].size() ? std::optional<Way>(table[i][k]) : std::nullopt;
    };
    const Losses losses = [&](std::size_t i, std::size_t k) -> std::optional<int> {
        return k < table[i].size() ? std::optional<int>(table[i][k].loss) : std::nullopt;
    };
    const Division out = divide(2, ways, 860, 1, losses);
    EXPECT_TRUE(out.fits);
    EXPECT_EQ(out.chosen, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), std::pair<std::size_t, std::size_t>{1, 1}), 0)
        << "image 1's way losing 2 was made";
}

} // namespace
} // namespace orvistan::repaint
