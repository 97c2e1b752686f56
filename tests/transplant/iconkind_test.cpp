#include "pe/iconkind.h"
#include "pebuilder.h"
#include "storage/bytesearch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvistan {
namespace {

// Each kind against a real 16-colour image of its size as the test builder writes it (the
// BITMAPINFOHEADER an icon editor stores): the signature is the header's leading bytes, the
// block the whole image, and neither kind's signature occurs in the other kind's image.
struct KindCase {
    const char* name;
    std::size_t kind; // index into pe::iconKinds()
    std::uint32_t side;
};
void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

class IconKindAgainstImage : public testing::TestWithParam<KindCase> {};

TEST_P(IconKindAgainstImage, SignatureIsTheHeaderOfARealImage) {
    const auto& kind = pe::iconKinds()[GetParam().kind];
    const auto side = GetParam().side;
    const auto image = test::dibImage(side, side, 4, test::testPattern(side, side, 15));
    ASSERT_GE(image.bytes.size(), kind.signature.size());
    EXPECT_TRUE(std::equal(kind.signature.begin(), kind.signature.end(), image.bytes.begin()));
    EXPECT_EQ(kind.length, image.bytes.size());
    EXPECT_EQ(kind.pixels, side);
    EXPECT_EQ(storage::firstMatch(image.bytes, kind.signature), 0u);
    const auto& other = pe::iconKinds()[1 - GetParam().kind];
    EXPECT_FALSE(storage::firstMatch(image.bytes, other.signature));
}

TEST_P(IconKindAgainstImage, OtherDepthsOfTheSameSizeDoNotMatch) {
    const auto& kind = pe::iconKinds()[GetParam().kind];
    const auto side = GetParam().side;
    for (const std::uint16_t bits :
         {std::uint16_t{1}, std::uint16_t{8}, std::uint16_t{24}, std::uint16_t{32}}) {
        const auto image = test::dibImage(side, side, bits, test::testPattern(side, side, 2));
        EXPECT_FALSE(storage::firstMatch(image.bytes, kind.signature)) << bits << " bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, IconKindAgainstImage,
                         testing::Values(KindCase{"large_32x32", 0, 32},
                                         KindCase{"small_16x16", 1, 16}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(IconKind, TheNamedHeadersAreTheKindsSignatures) {
    EXPECT_EQ(pe::iconKinds()[0].signature, pe::icoHead32());
    EXPECT_EQ(pe::iconKinds()[1].signature, pe::icoHead16());
    EXPECT_EQ(pe::iconKinds()[0].length, static_cast<std::size_t>(pe::icoLength32));
    EXPECT_EQ(pe::iconKinds()[1].length, static_cast<std::size_t>(pe::icoLength16));
}

} // namespace
} // namespace orvistan
