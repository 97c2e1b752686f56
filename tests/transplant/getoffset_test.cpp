#include "iconblocks.h"
#include "tempdir.h"
#include "transplant/transplant.h"

#include <gtest/gtest.h>

namespace orvistan::transplant {
namespace {

using test::concat;
using test::filler;

// GetOffSet over the program as a command reads it: a file, opened and viewed unchanged.
std::uint64_t offsetIn(const ByteString& program, std::string_view label,
                       const ByteString& header) {
    // A named local keeps the folder and the open file alive until the search through the view has
    // ended.
    const test::OpenFile file(program);
    return GetOffSet(storage::ProgramView(file), label, header);
}

struct LabelCase {
    const char* label;
    std::size_t expected; // in a program with the signature at 11 and at 51
};
// The quotes keep the empty label and the one ending in a space readable in test output.
void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << '"' << c.label << '"';
}

class GetOffSetLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(GetOffSetLabels, ChoosesFirstOrLastOrNothing) {
    const ByteString program =
        concat({filler(10, 0), pe::icoHead32(), filler(20, 0), pe::icoHead32(), filler(5, 0)});
    EXPECT_EQ(offsetIn(program, GetParam().label, pe::icoHead32()), GetParam().expected);
}

// Labels match exactly: a change of case or a trailing space gives 0 although the program holds
// two matches.
INSTANTIATE_TEST_SUITE_P(Labels, GetOffSetLabels,
                         testing::Values(LabelCase{"ASPack", 11}, LabelCase{"Assembly", 11},
                                         LabelCase{"C++", 11}, LabelCase{"Delphi", 51},
                                         LabelCase{"NeoLite", 11}, LabelCase{"Visual Basic", 51},
                                         LabelCase{"", 0}, LabelCase{"delphi", 0},
                                         LabelCase{"Visual Basic ", 0}, LabelCase{"Other", 0}));

TEST(GetOffSet, SingleMatchIsBothFirstAndLast) {
    const ByteString program = concat({filler(3, 0xFF), pe::icoHead16(), filler(3, 0xFF)});
    EXPECT_EQ(offsetIn(program, "Delphi", pe::icoHead16()), 4u);
    EXPECT_EQ(offsetIn(program, "ASPack", pe::icoHead16()), 4u);
}

TEST(GetOffSet, NoMatchIsZeroForEveryLabel) {
    const ByteString program = concat({filler(30, 0), pe::icoHead16()});
    for (const auto label : lastOperationLabels)
        EXPECT_EQ(offsetIn(program, label, pe::icoHead32()), 0u) << label;
}

} // namespace
} // namespace orvistan::transplant
