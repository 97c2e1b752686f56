#include "analysis/scanreport.h"
#include "pe/iconkind.h"
#include "pebuilder.h"
#include "runcli.h"

#include "tempdir.h"

#include "integrity/integrity.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

namespace orvistan::analysis {
namespace {

// The CheckSum of the bytes as a file holding them gives it.
std::uint32_t checksumOf(const ByteString& bytes, std::uint64_t field) {
    const test::OpenFile file(bytes);
    return integrity::peChecksumAfter(file, field, bytes.size(), {});
}

using test::PeBuilder;

// At 4 bits the pattern's limit is 15, the highest index of a 16-colour table; above 8 bits there
// is no table and 40 is passed. Images within one program are given different seeds.
test::IconImage dib(std::uint32_t side, std::uint16_t bits, std::uint32_t seed) {
    return test::dibImage(side, side, bits,
                          test::testPattern(side, side, bits <= 8 ? (1u << bits) - 1 : 40, seed));
}

// Two groups with one 16-colour 32x32 image each; the image data lies in the order added, so the
// desktop's group (added second) has the later match. Numbered and same-kind directory entries
// are stored in that order too, unsorted; a name is stored before any number.
struct OrderCase {
    const char* name;
    // A key is a number or a name, as in 5 and "MAINICON".
    test::ResourceKey storedFirst;
    test::ResourceKey storedSecond;
    // The expected group as name.text() spells it: a number gets a leading #, so 2 is "#2".
    const char* desktopGroup;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class DesktopOrderInFile : public testing::TestWithParam<std::tuple<OrderCase, bool>> {};

TEST_P(DesktopOrderInFile, AutoTakesTheDesktopsGroupNotTheStoredFirst) {
    const auto& [order, pe32Plus] = GetParam();
    PeBuilder builder(pe32Plus);
    builder.addIconGroup(order.storedFirst, {dib(32, 4, 1)});
    builder.addIconGroup(order.storedSecond, {dib(32, 4, 2)});
    const auto bytes = builder.build();

    const auto report = scanProgram(test::OpenFile(bytes));
    ASSERT_TRUE(report.map.pe);
    ASSERT_EQ(report.map.groups.size(), 2u);
    ASSERT_TRUE(report.map.desktopGroup);
    EXPECT_EQ(report.map.groups[*report.map.desktopGroup].name.text(), order.desktopGroup);
    ASSERT_EQ(report.kinds[0].hits.size(), 2u);
    EXPECT_FALSE(report.kinds[0].hits[0].location.desktopIcon());
    EXPECT_TRUE(report.kinds[0].hits[1].location.desktopIcon());
    EXPECT_TRUE(report.kinds[0].hits[1].location.shown);

    const auto choice = chooseAutomatically(report, 0);
    EXPECT_EQ(choice.choice, pe::BlockChoice::Last) << choice.reason;
    const auto replacing = report.labelsReplacingDesktopIcon(0);
    EXPECT_EQ(std::vector<std::string_view>(replacing.begin(), replacing.end()),
              (std::vector<std::string_view>{"Delphi", "Visual Basic"}));
}

// Three orders times two formats give six runs.
INSTANTIATE_TEST_SUITE_P(
    Groups, DesktopOrderInFile,
    testing::Combine(
        testing::Values(OrderCase{"higher_number_stored_first", 5, 2, "#2"},
                        OrderCase{"number_stored_before_a_name", 1, "MAINICON", "MAINICON"},
                        OrderCase{"lower_case_name_stored_before_upper", "alpha", "Zeta", "Zeta"}),
        testing::Bool()),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) +
               (std::get<1>(row.param) ? "_pe32plus" : "_pe32");
    });

// One program with a match in each kind of place.
class EveryRegion : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        PeBuilder builder(GetParam());
        builder.checkSum(0x1234);
        builder.addIconGroup(1, {dib(32, 4, 1), dib(16, 4, 2)});
        builder.addResource(test::rtRcData, 100, test::icoFile({dib(32, 4, 3)}));
        ByteString payload(77, 0x5A);
        const auto appended = dib(32, 4, 4).bytes;
        payload.insert(payload.end(), appended.begin(), appended.end());
        payload.resize(payload.size() + 31, 0xA5);
        builder.appendData(payload);
        m_bytes = builder.build();
        m_layout = builder.layout();
        // Signatures planted in the headers' padding and in .text's, as stray data would be.
        const auto& signature = pe::iconKinds()[1].signature;
        std::copy(signature.begin(), signature.end(), m_bytes.begin() + 0x300);
        std::copy(signature.begin(), signature.end(), m_bytes.begin() + 0x500);
    }

    ByteString m_bytes;
    test::PeLayout m_layout;
};

TEST_P(EveryRegion, EachMatchIsLabelledByWhereItLies) {
    const auto report = scanProgram(test::OpenFile(m_bytes));
    ASSERT_TRUE(report.map.pe) << report.map.damage;
    EXPECT_EQ(report.map.pe32Plus, GetParam());
    EXPECT_EQ(report.map.sectionsEnd, m_layout.endOfSections);
    EXPECT_EQ(report.map.checksumOffset, m_layout.checkSumOffset);

    std::vector<std::string> where;
    for (const auto& scan : report.kinds) {
        for (const auto& hit : scan.hits)
            where.push_back(std::string(regionKey(hit.location.region)) + " " +
                            describe(report.map, hit.location, scan.kind->pixels));
    }
    EXPECT_EQ(where, (std::vector<std::string>{
                         "icon-image icon image 1 of group \"#1\", the desktop's icon, shown at "
                         "32x32",
                         "other-resource inside resource RCDATA \"#100\" (language 1033), not an "
                         "icon image",
                         "appended in appended data after the last section",
                         "outside-sections outside any section (headers)",
                         "section inside section \".text\", outside the resources",
                         "icon-image icon image 2 of group \"#1\", the desktop's icon, shown at "
                         "16x16"}));
    EXPECT_EQ(chooseAutomatically(report, 0).choice, pe::BlockChoice::First);
    // The last 16x16 match is the desktop's, the first lies in the headers.
    EXPECT_EQ(chooseAutomatically(report, 1).choice, pe::BlockChoice::Last);
}

// The two sizes need opposite choices here: the desktop's 32x32 image is the first match of its
// kind and its 16x16 image the last. A write that used one choice for both would change a wrong
// block.
TEST_P(EveryRegion, WriteAutoKeepsEverythingButTheDesktopsImagesAndFixesTheChecksum) {
    test::TempDir dir;
    const auto exe = (dir / "app.exe").string();
    const auto out = (dir / "out.exe").string();
    test::writeBytes(exe, m_bytes);
    test::writeBytes(dir / "new32.ico", test::icoFile({dib(32, 4, 9)}));
    test::writeBytes(dir / "new16.ico", test::icoFile({dib(16, 4, 8)}));

    const auto write =
        test::runCli({"write", exe, out, "--icon32", (dir / "new32.ico").string(), "--icon16",
                      (dir / "new16.ico").string(), "--last-operation", "auto", "--fix-checksum"});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_NE(write.err.find("32x32 uses \"ASPack\" (the first match)"), std::string::npos)
        << write.err;
    EXPECT_NE(write.err.find("16x16 uses \"Delphi\" (the last match)"), std::string::npos);

    const auto result = test::readFile(out);
    // Equal sizes are required before the byte loop, which indexes both buffers with the same i.
    ASSERT_EQ(result.size(), m_bytes.size());
    // Offsets come from scanning the original, so the permitted ranges do not depend on what the
    // write produced.
    const auto report = scanProgram(test::OpenFile(m_bytes));
    const auto& image32 = report.map.resources[*imageResource(report.map, 0, 0)];
    const auto& image16 = report.map.resources[*imageResource(report.map, 0, 1)];
    const auto field = m_layout.checkSumOffset;
    // Bytes may differ only in the two images and the CheckSum field. A 32x32 block is 40 header +
    // 64 colour table + 512 pixels + 128 mask = 744 bytes; a 16x16 one is 40 + 64 + 128 + 64 =
    // 296.
    for (std::size_t i = 0; i < result.size(); ++i) {
        const bool allowed = (i >= image32.offset && i < image32.offset + 744) ||
                             (i >= image16.offset && i < image16.offset + 296) ||
                             (i >= field && i < field + 4);
        if (!allowed) {
            ASSERT_EQ(result[i], m_bytes[i]) << "byte " << i << " changed";
        }
    }
    const auto stored = static_cast<std::uint32_t>(
        result[field] | result[field + 1] << 8 | result[field + 2] << 16 | result[field + 3] << 24);
    EXPECT_EQ(stored, checksumOf(result, field));

    // Verify has to accept the same pair through its own comparison, with a valid CheckSum and no
    // warning in its output.
    const auto verify = test::runCli({"verify", exe, out});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("Checksum: valid"), std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.find("warning"), std::string::npos) << verify.out;
}

TEST(DamagedProgram, CutHeadersAreNoReadableProgram) {
    auto bytes = PeBuilder(true).build();
    bytes.resize(0x100); // inside the optional header
    test::TempDir dir;
    test::writeBytes(dir / "cut.exe", bytes);
    // Scanning an unreadable program still counts as a completed scan: the status is 0 and the
    // reason follows in the output.
    const auto scan = test::runCli({"scan", (dir / "cut.exe").string()});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("not a readable PE file: "), std::string::npos) << scan.out;
}

TEST(DamagedProgram, BrokenResourceTreeStillShowsSections) {
    PeBuilder builder;
    // A root directory claiming one numbered entry whose subdirectory lies past the section.
    ByteString rsrc(0x400, 0);
    test::put16le(rsrc, 14, 1);
    test::put32le(rsrc, 16, 3);
    test::put32le(rsrc, 20, 0x80000000u | 0x7000);
    const auto block = dib(32, 4, 1).bytes;
    std::copy(block.begin(), block.end(), rsrc.begin() + 0x40);
    builder.rawResourceSection(rsrc);
    const auto report = scanProgram(test::OpenFile(builder.build()));
    ASSERT_TRUE(report.map.pe);
    EXPECT_FALSE(report.map.damage.empty());
    ASSERT_EQ(report.kinds[0].hits.size(), 1u);
    EXPECT_EQ(describe(report.map, report.kinds[0].hits[0].location, 32),
              "inside section \".rsrc\", outside the resources");
    EXPECT_EQ(chooseAutomatically(report, 0).choice, pe::BlockChoice::None);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryRegion, testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "pe32plus" : "pe32");
});

} // namespace
} // namespace orvistan::analysis
