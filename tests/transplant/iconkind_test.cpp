#include "transplant/iconkind.h"
#include "transplant/search.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvistan {
namespace {

TEST(IconKind, SignaturesAreTheLeadingHeaderFields) {
    const ByteString head32 = {0x28, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0};
    const ByteString head16 = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0};
    EXPECT_EQ(icoHead32(), head32);
    EXPECT_EQ(icoHead16(), head16);
    // The zero bytes are part of the signature, not a terminator.
    EXPECT_EQ(std::count(head32.begin(), head32.end(), 0), 15);
    EXPECT_EQ(icoHead32().size(), 20u);
    EXPECT_EQ(icoHead16().size(), 20u);
}

TEST(IconKind, KindsNeverMatchEachOther) {
    ByteString block = icoHead32();
    block.resize(icoLength32, 0);
    EXPECT_EQ(findFirst(block, icoHead16()), 0u);
    ByteString small = icoHead16();
    small.resize(icoLength16, 0);
    EXPECT_EQ(findFirst(small, icoHead32()), 0u);
}

} // namespace
} // namespace orvistan
