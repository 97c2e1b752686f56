#include "iconblocks.h"
#include "transplant/transplant.h"

#include <gtest/gtest.h>

namespace orvistan {
namespace {

using test::concat;
using test::filler;

struct LabelCase {
    const char* label;
    std::size_t expected; // in a program with the signature at 11 and at 51
};
void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << '"' << c.label << '"';
}

class GetOffSetLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(GetOffSetLabels, ChoosesFirstOrLastOrNothing) {
    const ByteString program =
        concat({filler(10, 0), icoHead32(), filler(20, 0), icoHead32(), filler(5, 0)});
    EXPECT_EQ(GetOffSet(program, GetParam().label, icoHead32()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Labels, GetOffSetLabels,
                         testing::Values(LabelCase{"ASPack", 11}, LabelCase{"Assembly", 11},
                                         LabelCase{"C++", 11}, LabelCase{"Delphi", 51},
                                         LabelCase{"NeoLite", 11}, LabelCase{"Visual Basic", 51},
                                         LabelCase{"", 0}, LabelCase{"delphi", 0},
                                         LabelCase{"Visual Basic ", 0}, LabelCase{"Other", 0}));

TEST(GetOffSet, SingleMatchIsBothFirstAndLast) {
    const ByteString program = concat({filler(3, 0xFF), icoHead16(), filler(3, 0xFF)});
    EXPECT_EQ(GetOffSet(program, "Delphi", icoHead16()), 4u);
    EXPECT_EQ(GetOffSet(program, "ASPack", icoHead16()), 4u);
}

TEST(GetOffSet, NoMatchIsZeroForEveryLabel) {
    const ByteString program = concat({filler(30, 0), icoHead16()});
    for (const auto label : lastOperationLabels)
        EXPECT_EQ(GetOffSet(program, label, icoHead32()), 0u) << label;
}

} // namespace
} // namespace orvistan
