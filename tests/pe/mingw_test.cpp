/*
 * Checks the readers on two programs made by a real linker, one 32-bit and one 64-bit, whose paths
 * are compiled in as macros. mingwIcons() supplies the icon files' images and, for each file, the
 * index of the image expected to be chosen; the tests hold the listing and the extracted bytes
 * against these.
 */
#include "mingwicons.h"
#include "pe/iconreader.h"
#include "pe/peheaders.h"

#include "pe/inputfilesource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvistan::pe {
namespace {

// Programs linked by Debian's mingw-w64 toolchain from mingw/app.c and mingw/app.rc.
class ToolchainProgram : public testing::TestWithParam<const char*> {};

TEST_P(ToolchainProgram, ListsItsGroupsInTheLinkersOrderWithTheRightImages) {
    const std::filesystem::path program = GetParam();
    const auto icons = listIcons(program);
    ASSERT_TRUE(icons) << program;
    // The linker sorts each level: names first, alphabetically, then numbers upwards.
    std::vector<std::string> names;
    for (const auto& icon : *icons)
        names.push_back(icon.group);
    EXPECT_EQ(names, (std::vector<std::string>{"APPLE", "MAINICON", "#1", "#7"}));

    const auto sources = test::mingwIcons();
    // Maps a listing position to an index in mingwIcons(): position 0, APPLE, is sources[3]. It
    // has to change together with the resource script or the order of mingwIcons().
    const std::vector<std::size_t> fileOfGroup{3, 1, 0, 2}; // d.ico, b.ico, a.ico, c.ico
    for (std::size_t i = 0; i < fileOfGroup.size(); ++i) {
        const auto& source = sources[fileOfGroup[i]];
        const test::IconImage& expected = source.images[source.chosen];
        EXPECT_EQ((*icons)[i].chosen.width, expected.width) << i;
        EXPECT_EQ((*icons)[i].chosen.bitCount, expected.bitCount) << i;
        EXPECT_EQ((*icons)[i].chosen.png, expected.png) << i;
        const auto ico = iconAsIcoFile(program, i);
        ASSERT_TRUE(ico) << i;
        EXPECT_EQ(ByteString(ico->begin() + 22, ico->end()), expected.bytes) << i;
    }
}

TEST_P(ToolchainProgram, HeadersDescribeTheRealFile) {
    const auto file = storage::InputFile::open(GetParam());
    InputFileSource opened(file);
    auto* source = &opened;
    const auto headers = readPeHeaders(*source);
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->pe32Plus, std::string(GetParam()).ends_with("64.exe"));
    EXPECT_TRUE(headers->resources);
    // Not an equality, because a linker may put data such as a symbol table behind the sections.
    EXPECT_LE(headers->endOfSections, source->size());
    bool hasRsrc = false;
    for (const auto& section : headers->sections)
        hasRsrc = hasRsrc || section.name == ".rsrc";
    EXPECT_TRUE(hasRsrc);
}

INSTANTIATE_TEST_SUITE_P(Mingw, ToolchainProgram,
                         testing::Values(ORVISTAN_MINGW_APP32, ORVISTAN_MINGW_APP64),
                         [](const auto& row) {
                             // The index follows the order of Values, so the 32-bit program must
                             // stay first. The path itself cannot serve as a name, since gtest
                             // allows only letters, digits and underscores.
                             return std::string(row.index == 0 ? "Pe32" : "Pe32Plus");
                         });

} // namespace
} // namespace orvistan::pe
