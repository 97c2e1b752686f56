/*
 * Checks findFirst and findLast, which return one-based positions and 0 for no match. Hand-made
 * cases cover the edges of the data, and a plain byte-by-byte search supplies the expected answers
 * for random data.
 */
#include "iconblocks.h"
#include "transplant/search.h"

#include <gtest/gtest.h>

#include <random>

namespace orvistan {
namespace {

using test::concat;
using test::filler;

struct SearchCase {
    const char* name;
    ByteString haystack;
    std::size_t first;
    std::size_t last;
};
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

ByteString sig() {
    return icoHead32();
}
// Works on its own copy; `n` must not exceed the size, or the unsigned subtraction wraps.
ByteString cut(ByteString bytes, std::size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsFirstAndLastFromOne) {
    const auto& c = GetParam();
    EXPECT_EQ(findFirst(c.haystack, sig()), c.first);
    EXPECT_EQ(findLast(c.haystack, sig()), c.last);
}

// In "two_places" three bytes come first, so the first match is at 4; the 20-byte signature and 7
// zeros put the second at 3 + 20 + 7 + 1 = 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    testing::Values(SearchCase{"empty", {}, 0, 0}, SearchCase{"exactly_the_needle", sig(), 1, 1},
                    SearchCase{"one_byte_short", cut(sig(), 1), 0, 0},
                    SearchCase{"at_the_start", concat({sig(), filler(100, 0)}), 1, 1},
                    SearchCase{"ends_at_the_last_byte", concat({filler(50, 0), sig()}), 51, 51},
                    SearchCase{"cut_by_the_end", concat({filler(50, 0), cut(sig(), 1)}), 0, 0},
                    SearchCase{"two_places",
                               concat({filler(3, 0x28), sig(), filler(7, 0), sig(), filler(2, 0)}),
                               4, 31},
                    SearchCase{"zeros_around_a_near_miss",
                               concat({filler(40, 0), cut(sig(), 1), ByteString{1}, filler(40, 0)}),
                               0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Search, FromPositionSkipsEarlierMatches) {
    const ByteString data = concat({sig(), sig()});
    // The start position is one-based too and included in the search: from 1 the match at 1
    // counts, from 2 the next is at 21.
    EXPECT_EQ(findFirst(data, sig(), 1), 1u);
    EXPECT_EQ(findFirst(data, sig(), 2), 21u);
    EXPECT_EQ(findFirst(data, sig(), 22), 0u);
}

// The fast searches against the plain definition, on data rich in the signature's own bytes.
TEST(Search, AgreesWithNaiveSearchOnNoisyData) {
    // A fixed seed gives the same data on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    const ByteString needle = sig();
    for (int round = 0; round < 200; ++round) {
        ByteString data(600);
        for (auto& b : data) {
            // Five of the eight values give zero, which makes partial matches frequent.
            const auto r = random() % 8;
            b = r < 5 ? 0 : r == 5 ? 0x28 : r == 6 ? 0x20 : 0x40;
        }
        // A later copy may overlap and spoil an earlier one, so the expected positions are
        // searched for below instead of being noted here.
        const auto count = random() % 3;
        for (unsigned k = 0; k < count; ++k) {
            const auto at = random() % (data.size() - needle.size());
            std::copy(needle.begin(), needle.end(), data.begin() + static_cast<long>(at));
        }
        std::size_t first = 0, last = 0;
        // Adding on the left avoids an unsigned subtraction that would wrap for data shorter than
        // the needle.
        for (std::size_t i = 0; i + needle.size() <= data.size(); ++i) {
            if (std::equal(needle.begin(), needle.end(), data.begin() + static_cast<long>(i))) {
                // Zero can mean "none yet" because stored positions start at 1.
                if (first == 0)
                    first = i + 1;
                last = i + 1;
            }
        }
        ASSERT_EQ(findFirst(data, needle), first) << "round " << round;
        ASSERT_EQ(findLast(data, needle), last) << "round " << round;
    }
}

} // namespace
} // namespace orvistan
