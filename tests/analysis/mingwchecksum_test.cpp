#include "icoimages.h"
#include "integrity/integrity.h"
#include "mingwprogram.h"

#include <gtest/gtest.h>

namespace orvistan {
namespace {

std::uint32_t u32At(const ByteString& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at) | bytes.at(at + 1) << 8 |
                                      bytes.at(at + 2) << 16 | bytes.at(at + 3) << 24);
}

// GNU ld stores the CheckSum of every program it links: a value computed by a tool that is not
// ours, for our sum to agree with.
TEST(PeChecksumAgainstLinker, EqualsTheValueGnuLdStored) {
    if (!test::haveMingw())
        GTEST_SKIP() << "mingw-w64 not installed";
    test::TempDir dir;
    test::writeFile(dir / "app.ico", test::icoFile({test::iconImage(32, 4, 0x35)}));
    const auto exe = test::buildMingwProgram(dir, "app", "1 ICON \"app.ico\"\n");
    ASSERT_FALSE(exe.empty());
    const auto bytes = test::readFile(exe);
    const std::size_t field = u32At(bytes, 0x3c) + 24 + 64;
    const auto stored = u32At(bytes, field);
    ASSERT_NE(stored, 0u);
    const auto file = storage::InputFile::open(exe);
    EXPECT_EQ(integrity::peChecksumAfter(file, field, file.size(), {}), stored);
}

} // namespace
} // namespace orvistan
