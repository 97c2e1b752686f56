/*
 * Checks that ByteReader and MemorySource return exact values for ranges that end at the data's
 * end, and refuse ranges that go beyond it or wrap around.
 */
#include "pe/bytereader.h"
#include "pe/bytesource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace orvistan::pe {
namespace {

const std::vector<std::uint8_t> eight{1, 2, 3, 4, 5, 6, 7, 8};

TEST(ByteReader, ReadsLittleEndianFieldsThatEndExactlyAtTheEnd) {
    const ByteReader reader(eight);
    EXPECT_EQ(reader.u16le(6), 0x0807);
    EXPECT_EQ(reader.u32le(4), 0x08070605u);
    EXPECT_EQ(reader.u64le(0), 0x0807060504030201u);
    EXPECT_EQ(reader.u32be(4), 0x05060708u);
    // An empty range may start at the end, offset 8, but not at 9.
    EXPECT_EQ(reader.bytes(8, 0)->size(), 0u);
}

TEST(ByteReader, RefusesFieldsOneBytePastTheEnd) {
    const ByteReader reader(eight);
    EXPECT_FALSE(reader.u8(8));
    EXPECT_FALSE(reader.u16le(7));
    EXPECT_FALSE(reader.u32le(5));
    EXPECT_FALSE(reader.u64le(1));
    EXPECT_FALSE(reader.bytes(9, 0));
    EXPECT_FALSE(reader.bytes(4, 5));
}

TEST(ByteReader, RefusesRangesWhoseEndWouldOverflow) {
    const ByteReader reader(eight);
    constexpr auto huge = std::numeric_limits<std::size_t>::max();
    // 2 + huge wraps to 1, and huge - 1 + 4 wraps to 2. A plain comparison of offset + length with
    // 8 would accept both.
    EXPECT_FALSE(reader.bytes(2, huge));
    EXPECT_FALSE(reader.bytes(huge, 2));
    EXPECT_FALSE(reader.u32le(huge - 1));
}

TEST(ByteSource, FetchChecksRangesWithoutOverflow) {
    MemorySource source(eight);
    EXPECT_EQ(source.fetch(6, 2), (std::vector<std::uint8_t>{7, 8}));
    EXPECT_FALSE(source.fetch(6, 3));
    EXPECT_FALSE(source.fetch(9, 0));
    EXPECT_FALSE(source.fetch(1, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(source.fetch(std::numeric_limits<std::uint64_t>::max(), 1));
}

} // namespace
} // namespace orvistan::pe
