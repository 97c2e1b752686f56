#include "storage/bytesearch.h"

#include "iconblocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace orvistan {
namespace {

using storage::firstMatch;
using storage::lastMatch;
using test::concat;
using test::filler;

struct SearchCase {
    const char* name;
    ByteString text;
    std::optional<std::size_t> first;
    std::optional<std::size_t> last;
};
void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

ByteString sig() {
    return pe::icoHead32();
}
ByteString cut(ByteString bytes, std::size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

class ByteSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(ByteSearch, FindsFirstAndLast) {
    const auto& c = GetParam();
    EXPECT_EQ(firstMatch(c.text, sig()), c.first);
    EXPECT_EQ(lastMatch(c.text, sig()), c.last);
}

constexpr std::optional<std::size_t> none = std::nullopt;

// The needle is 20 bytes long, as two_places shows: one copy fills offsets 3 to 22, seven zeros
// follow, and the next starts at 30. Case names end up in the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteSearch,
    testing::Values(
        SearchCase{"empty", {}, none, none}, SearchCase{"exactly_the_needle", sig(), 0, 0},
        SearchCase{"one_byte_short", cut(sig(), 1), none, none},
        SearchCase{"at_the_start", concat({sig(), filler(100, 0)}), 0, 0},
        SearchCase{"ends_at_the_last_byte", concat({filler(50, 0), sig()}), 50, 50},
        SearchCase{"cut_by_the_end", concat({filler(50, 0), cut(sig(), 1)}), none, none},
        SearchCase{"two_places",
                   concat({filler(3, 0x28), sig(), filler(7, 0), sig(), filler(2, 0)}), 3, 30},
        SearchCase{"zeros_around_a_near_miss",
                   concat({filler(40, 0), cut(sig(), 1), ByteString{1}, filler(40, 0)}), none,
                   none},
        SearchCase{"sixteen_starts_and_one_more", concat({filler(17, 0), sig(), filler(17, 0xFF)}),
                   17, 17}),
    [](const auto& row) { return std::string(row.param.name); });

// Unlike std::search, which reports the start of the text for an empty needle, both functions must
// report no match.
TEST(ByteSearchEdges, EmptyNeedleMatchesNowhere) {
    const ByteString text = sig();
    EXPECT_FALSE(firstMatch(text, {}));
    EXPECT_FALSE(lastMatch(text, {}));
}

// The fast searches against the plain definition, on data rich in the signature's own bytes.
TEST(ByteSearchEdges, AgreesWithNaiveSearchOnNoisyData) {
    std::mt19937 random(7);
    const ByteString needle = sig();
    for (int round = 0; round < 200; ++round) {
        ByteString data(600);
        for (auto& b : data) {
            const auto r = random() % 8;
            b = r < 5 ? 0 : r == 5 ? 0x28 : r == 6 ? 0x20 : 0x40;
        }
        const auto count = random() % 3;
        for (unsigned k = 0; k < count; ++k) {
            // At most 579, so a 20-byte copy stays inside the 600 bytes. A second copy may
            // overwrite part of the first, so the expected offsets come from the scan below, not
            // from at.
            const auto at = random() % (data.size() - needle.size());
            std::copy(needle.begin(), needle.end(), data.begin() + static_cast<long>(at));
        }
        std::optional<std::size_t> first, last;
        for (std::size_t i = 0; i + needle.size() <= data.size(); ++i) {
            if (std::equal(needle.begin(), needle.end(), data.begin() + static_cast<long>(i))) {
                if (!first)
                    first = i;
                last = i;
            }
        }
        ASSERT_EQ(firstMatch(data, needle), first) << "round " << round;
        ASSERT_EQ(lastMatch(data, needle), last) << "round " << round;
    }
}

} // namespace
} // namespace orvistan
