/*
 * Feeds damaged programs and icon files to the icon readers and checks that they give no icon and,
 * for a broken resource tree, say why. A Fixture builds a sound program with one icon, a case then
 * changes a few bytes or cuts off the end, and the readers run on a copy of the result. The
 * offsets used depend on the shape of the generated tree, which a test of its own verifies.
 * Further tests cover names that are costly to read, damaged .ico files, and section tables in and
 * out of order.
 */
#include "pe/iconreader.h"
#include "pe/peheaders.h"
#include "pebuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace orvistan::pe {
namespace {

using test::put16le;
using test::put32le;

// One group holding one 32x32 image, so the generated resource tree has a fixed shape:
// root at 0 (types 3 and 14), type-3 directory at 32, its name directory at 56, type-14
// directory at 80, its name directory at 104, data entries at 128 (the image) and 144 (the group).
struct Fixture {
    test::PeBuilder builder{false};
    ByteString program;
    std::size_t rsrc = 0;

    explicit Fixture(bool pe32Plus) : builder(pe32Plus) {
        const Pixels pixels = test::testPattern(32, 32, 15);
        builder.addIconGroup(1, {test::dibImage(32, 32, 4, pixels)});
        program = builder.build();
        rsrc = builder.layout().resourceOffset;
    }
    using Pixels = test::Pixels;

    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t{program[at]} | std::uint32_t{program[at + 1]} << 8 |
               std::uint32_t{program[at + 2]} << 16 | std::uint32_t{program[at + 3]} << 24;
    }
    // File offset of the data a data entry (at a resource-directory offset) points to.
    std::size_t dataOf(std::size_t entry) const {
        // A data entry starts with an RVA. Subtracting the section's RVA gives the offset within
        // the section, and adding rsrc makes it a file offset. The entry is read as it stands, so
        // this must be called before the entry is damaged.
        return u32(rsrc + entry) - test::PeBuilder::resourceRva() + rsrc;
    }
};

// A directory is a 16-byte header followed by 8-byte entries, with the target in an entry's second
// half. Root entry 1 thus has its target at 16 + 8 + 4 = 28, and entry 0 of the directories at 80
// and 104 has it at 100 and 124.
constexpr std::size_t typeGroupTarget = 28;  // root entry 1 -> type-14 directory
constexpr std::size_t nameGroupTarget = 100; // type-14 entry 0 -> name directory
constexpr std::size_t languageTarget = 124;  // name entry 0 -> the group's data entry
constexpr std::size_t imageDataEntry = 128;
constexpr std::size_t groupDataEntry = 144;
// In an entry's target, this bit marks the offset of another directory; without it the offset is
// that of a data entry. In the first half of an entry it marks the offset of a name.
constexpr std::uint32_t subdirectory = 0x80000000u;

// If PeBuilder laid out the tree differently, the cases would damage other bytes than they name,
// and this test would fail. It also shows that the undamaged program lists its icon, so an empty
// list is due to the damage.
TEST(DamageFixture, PatchPointsAreWhereTheCasesExpect) {
    const Fixture f(false);
    EXPECT_EQ(f.u32(f.rsrc + typeGroupTarget), subdirectory | 80);
    EXPECT_EQ(f.u32(f.rsrc + nameGroupTarget), subdirectory | 104);
    EXPECT_EQ(f.u32(f.rsrc + languageTarget), groupDataEntry);
    EXPECT_EQ(f.u32(f.rsrc + 120), 0x409u);
    MemorySource source(f.program);
    EXPECT_EQ(listIcons(source)->size(), 1u);
}

// NotAFile means that listIcons returns no value; NoIcons means that it returns an empty list.
enum class Outcome { NotAFile, NoIcons };

// treeDamage is compared for NoIcons rows. Left as nullopt, it says that the tree can be walked
// and the fault lies in the group or image data.
struct DamageCase {
    const char* name;
    std::function<void(Fixture&)> damage;
    Outcome outcome;
    std::optional<PeError> treeDamage = std::nullopt; // what the listing should blame
};

void PrintTo(const DamageCase& row, std::ostream* out) {
    *out << row.name;
}

class DamagedProgram : public testing::TestWithParam<std::tuple<DamageCase, bool>> {};

TEST_P(DamagedProgram, YieldsNoIconAndReadsNothingOutsideTheFile) {
    const auto& [damageCase, pe32Plus] = GetParam();
    Fixture f(pe32Plus);
    damageCase.damage(f);
    // A copy of exactly the file's size, so any read past its end is an ASan error in the
    // sanitizer build, not a silent read of the vector's spare capacity.
    const ByteString exact(f.program.begin(), f.program.end());
    MemorySource source(exact);
    const auto icons = listIcons(source);
    if (damageCase.outcome == Outcome::NotAFile) {
        EXPECT_FALSE(icons);
    } else {
        ASSERT_TRUE(icons);
        EXPECT_TRUE(icons->empty());
        EXPECT_EQ(readIconListing(source)->damage, damageCase.treeDamage);
    }
    EXPECT_FALSE(iconAsIcoFile(source, 0));
}

// Counted from the PE header at 0x80, + 6 is the number of sections, + 20 the size of the optional
// header and + 24 (0x98) its magic number. A data entry holds the RVA in its first four bytes and
// the size in the next four. In the group's data, + 2 is the type, + 4 the image count and + 6 +
// 12 the first image's id, since a 6-byte header precedes the entries.
const DamageCase damageCases[] = {
    {"truncated_dos_header", [](Fixture& f) { f.program.resize(40); }, Outcome::NotAFile},
    {"pe_offset_past_end", [](Fixture& f) { put32le(f.program, 0x3c, 0xfffffff0u); },
     Outcome::NotAFile},
    {"truncated_coff_header", [](Fixture& f) { f.program.resize(0x80 + 10); }, Outcome::NotAFile},
    {"truncated_optional_header", [](Fixture& f) { f.program.resize(0x80 + 24 + 60); },
     Outcome::NotAFile},
    {"wrong_pe_signature", [](Fixture& f) { f.program[0x81] = 'X'; }, Outcome::NotAFile},
    {"unknown_optional_magic", [](Fixture& f) { put16le(f.program, 0x98, 0x107); },
     Outcome::NotAFile},
    {"optional_header_too_small", [](Fixture& f) { put16le(f.program, 0x80 + 20, 40); },
     Outcome::NotAFile},
    {"section_count_past_end", [](Fixture& f) { put16le(f.program, 0x80 + 6, 0xffff); },
     Outcome::NotAFile},
    {"resource_rva_in_no_section",
     [](Fixture& f) { put32le(f.program, f.builder.layout().dataDirectoryOffset, 0x90000); },
     Outcome::NoIcons, PeError::ResourceOutsideFile},
    {"resource_rva_wraps_around",
     [](Fixture& f) { put32le(f.program, f.builder.layout().dataDirectoryOffset, 0xfffffff8u); },
     Outcome::NoIcons, PeError::ResourceOutsideFile},
    {"resource_section_raw_offset_past_end",
     [](Fixture& f) {
         // 40 skips the first row of the section table; + 20 is the raw data offset in the second
         // row, .rsrc.
         put32le(f.program, f.builder.layout().sectionTableOffset + 40 + 20, 0x7fffff00);
     },
     Outcome::NoIcons, PeError::ResourceOutsideFile},
    {"resource_section_raw_end_past_4g",
     [](Fixture& f) {
         // In 32 bits, this offset plus the section's size would wrap to a small number that seems
         // to lie inside the file: 0xffffff00 + 0x400 gives 0x300.
         put32le(f.program, f.builder.layout().sectionTableOffset + 40 + 20, 0xffffff00u);
     },
     Outcome::NoIcons, PeError::ResourceOutsideFile},
    {"file_cut_inside_resource_directory", [](Fixture& f) { f.program.resize(f.rsrc + 90); },
     Outcome::NoIcons, PeError::ResourceOutsideFile},
    {"file_cut_inside_image", [](Fixture& f) { f.program.resize(f.dataOf(imageDataEntry) + 60); },
     Outcome::NoIcons},
    {"directory_offset_past_end",
     [](Fixture& f) { put32le(f.program, f.rsrc + typeGroupTarget, subdirectory | 0x7ffffff0); },
     Outcome::NoIcons, PeError::ResourceOutsideFile},
    {"loop_back_to_root",
     [](Fixture& f) { put32le(f.program, f.rsrc + nameGroupTarget, subdirectory | 0); },
     Outcome::NoIcons, PeError::ResourceLoop},
    {"directory_is_its_own_child",
     [](Fixture& f) { put32le(f.program, f.rsrc + nameGroupTarget, subdirectory | 80); },
     Outcome::NoIcons, PeError::ResourceLoop},
    {"fourth_level",
     [](Fixture& f) { put32le(f.program, f.rsrc + languageTarget, subdirectory | 32); },
     Outcome::NoIcons, PeError::ResourceTooDeep},
    {"data_entry_where_a_directory_belongs",
     [](Fixture& f) { put32le(f.program, f.rsrc + typeGroupTarget, groupDataEntry); },
     Outcome::NoIcons, PeError::ResourceMalformed},
    {"huge_root_counts",
     [](Fixture& f) {
         // Offsets 12 and 14 count the named and the numbered entries. With 65,535 each, the root
         // claims 131,070 entries, which must be reported as too large and not as lying outside
         // the file.
         put16le(f.program, f.rsrc + 12, 0xffff);
         put16le(f.program, f.rsrc + 14, 0xffff);
     },
     Outcome::NoIcons, PeError::ResourceTooLarge},
    {"data_entry_past_end",
     [](Fixture& f) { put32le(f.program, f.rsrc + languageTarget, 0x7ffffff0); }, Outcome::NoIcons,
     PeError::ResourceOutsideFile},
    {"group_data_rva_past_end",
     [](Fixture& f) { put32le(f.program, f.rsrc + groupDataEntry, 0xfffffff0u); },
     Outcome::NoIcons},
    {"group_size_huge",
     [](Fixture& f) { put32le(f.program, f.rsrc + groupDataEntry + 4, 0xffffffffu); },
     Outcome::NoIcons},
    {"group_count_huge",
     [](Fixture& f) { put16le(f.program, f.dataOf(groupDataEntry) + 4, 0xffff); },
     Outcome::NoIcons},
    {"group_not_an_icon_directory",
     [](Fixture& f) { put16le(f.program, f.dataOf(groupDataEntry) + 2, 2); }, Outcome::NoIcons},
    {"group_names_a_missing_image",
     [](Fixture& f) { put16le(f.program, f.dataOf(groupDataEntry) + 6 + 12, 99); },
     Outcome::NoIcons},
    {"image_rva_past_end",
     [](Fixture& f) { put32le(f.program, f.rsrc + imageDataEntry, 0x00ffff00); }, Outcome::NoIcons},
    {"image_size_huge",
     [](Fixture& f) { put32le(f.program, f.rsrc + imageDataEntry + 4, 0xfffffff0u); },
     Outcome::NoIcons},
    {"image_shorter_than_its_pixels",
     [](Fixture& f) { put32le(f.program, f.rsrc + imageDataEntry + 4, 100); }, Outcome::NoIcons},
    {"image_is_not_a_bitmap_or_png",
     [](Fixture& f) { put32le(f.program, f.dataOf(imageDataEntry), 0x38464947); },
     Outcome::NoIcons},
    {"image_width_huge",
     [](Fixture& f) { put32le(f.program, f.dataOf(imageDataEntry) + 4, 0x7fffffff); },
     Outcome::NoIcons},
    {"image_bit_count_unknown",
     [](Fixture& f) { put16le(f.program, f.dataOf(imageDataEntry) + 14, 7); }, Outcome::NoIcons},
};

// Combine runs the rows for both PE32 and PE32+. The suffix keeps the two apart, since googletest
// requires unique test names.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedProgram,
                         testing::Combine(testing::ValuesIn(damageCases), testing::Bool()),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "_pe32plus" : "_pe32");
                         });

// Many group names that all share one 32767-character name: each is cheap to store but costly
// to read, so the reader must stop counting name text long before it adds up to gigabytes.
TEST(DamagedProgram, ManyLongSharedNamesAreRefusedAsTooLarge) {
    constexpr std::uint32_t groups = 100;
    // The root has a 16-byte header and one 8-byte entry, so the type directory starts at 24 and
    // its entries at 40. With 100 groups, the empty directories start at 40 + 800 = 840 and the
    // name at 840 + 1600 = 2440.
    constexpr std::uint32_t typeDir = 24, entries = typeDir + 16;
    constexpr std::uint32_t emptyDirs = entries + 8 * groups, name = emptyDirs + 16 * groups;
    ByteString section;
    put16le(section, 14, 1);
    put32le(section, 16, 14);
    put32le(section, 20, subdirectory | typeDir);
    put16le(section, typeDir + 12, groups);
    for (std::uint32_t i = 0; i < groups; ++i) {
        // The groups share the name but have a directory each, so no directory is met twice, which
        // could be reported as a loop instead. Read in full, the names would come to 100 * 32,767
        // = 3,276,700 characters.
        put32le(section, entries + 8 * i, subdirectory | name);
        put32le(section, entries + 8 * i + 4, subdirectory | (emptyDirs + 16 * i));
    }
    put16le(section, name, 32767);
    // Only the name is filled with text. The section stays small, at 2440 + 2 + 65,534 = 67,976
    // bytes.
    section.resize(name + 2 + 2 * 32767, 'A');
    test::PeBuilder builder(false);
    builder.rawResourceSection(section);
    const ByteString program = builder.build();
    MemorySource source(program);
    const auto listing = readIconListing(source);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->icons.empty());
    EXPECT_EQ(listing->damage, PeError::ResourceTooLarge);
}

struct IcoDamageCase {
    const char* name;
    std::function<void(ByteString&)> damage;
    Outcome outcome;
};

void PrintTo(const IcoDamageCase& row, std::ostream* out) {
    *out << row.name;
}

class DamagedIconFile : public testing::TestWithParam<IcoDamageCase> {};

TEST_P(DamagedIconFile, YieldsNoIconAndReadsNothingOutsideTheFile) {
    // A 6-byte header and one 16-byte entry put the 744-byte image at 22 and make the file 766
    // bytes long.
    ByteString ico = test::icoFile({test::dibImage(32, 32, 4, test::testPattern(32, 32, 15))});
    GetParam().damage(ico);
    const ByteString exact(ico.begin(), ico.end());
    MemorySource source(exact);
    const auto icons = listIcons(source);
    if (GetParam().outcome == Outcome::NotAFile) {
        EXPECT_FALSE(icons);
    } else {
        ASSERT_TRUE(icons);
        EXPECT_TRUE(icons->empty());
    }
    EXPECT_FALSE(iconAsIcoFile(source, 0));
}

// In the first entry, 14 (6 + 8) is the image's size and 18 (6 + 12) its offset. A fault in the
// header or the directory makes the reader refuse the file, while a bad image range leaves a
// readable file with no icon.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedIconFile,
    testing::Values(
        IcoDamageCase{"truncated_directory", [](ByteString& b) { b.resize(4); }, Outcome::NotAFile},
        IcoDamageCase{"no_images", [](ByteString& b) { put16le(b, 4, 0); }, Outcome::NotAFile},
        IcoDamageCase{"cursor_not_icon", [](ByteString& b) { put16le(b, 2, 2); },
                      Outcome::NotAFile},
        IcoDamageCase{"huge_count", [](ByteString& b) { put16le(b, 4, 0xffff); },
                      Outcome::NotAFile},
        IcoDamageCase{"entry_cut_short", [](ByteString& b) { b.resize(6 + 10); },
                      Outcome::NotAFile},
        IcoDamageCase{"image_offset_past_end", [](ByteString& b) { put32le(b, 18, 0x10000); },
                      Outcome::NoIcons},
        IcoDamageCase{"image_end_wraps_around",
                      [](ByteString& b) {
                          // 0xffffff00 + 0x200 wraps to 0x100 in 32 bits, which would pass for an
                          // end inside the 766-byte file.
                          put32le(b, 14, 0x200);
                          put32le(b, 18, 0xffffff00u);
                      },
                      Outcome::NoIcons},
        IcoDamageCase{"image_size_past_end", [](ByteString& b) { put32le(b, 14, 0x100000); },
                      Outcome::NoIcons},
        IcoDamageCase{"file_cut_inside_image", [](ByteString& b) { b.resize(b.size() - 200); },
                      Outcome::NoIcons},
        IcoDamageCase{"zero_size_image", [](ByteString& b) { put32le(b, 14, 0); },
                      Outcome::NoIcons}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace orvistan::pe

namespace orvistan::pe {
namespace {

TEST(SectionOrder, ASectionTableOutOfOrderIsStillSearchedRowByRow) {
    test::PeBuilder builder;
    builder.addIconGroup(1, {test::dibImage(32, 32, 4, test::testPattern(32, 32, 16))});
    ByteString bytes = builder.build();
    const auto table = builder.layout().sectionTableOffset;
    // .rsrc listed before .text: the loader would refuse it, the reader still finds the icon.
    std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(table),
                     bytes.begin() + static_cast<std::ptrdiff_t>(table + 40),
                     bytes.begin() + static_cast<std::ptrdiff_t>(table + 40));
    MemorySource source(bytes);
    const auto headers = readPeHeaders(source);
    ASSERT_TRUE(headers);
    // With the rows swapped the addresses no longer rise, so a search that relies on their order
    // could miss a section. The flag is how the headers record this.
    EXPECT_FALSE(headers->sectionsAscending);
    EXPECT_EQ(headers->sections[0].name, ".rsrc");
    const auto icons = listIcons(source);
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->size(), 1u);
}

TEST(SectionOrder, AnOrderedTableIsSearchedByPosition) {
    test::PeBuilder builder;
    builder.addIconGroup(1, {test::dibImage(32, 32, 4, test::testPattern(32, 32, 16))});
    const ByteString bytes = builder.build();
    MemorySource source(bytes);
    const auto headers = readPeHeaders(source);
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->sectionsAscending);
    const auto rsrc = builder.layout();
    EXPECT_EQ(rvaToFileOffset(*headers, rsrc.resourceRva, 16), rsrc.resourceOffset);
    // The section's last byte must still map, as a range of length 1; this guards the upper bound
    // against being one too low.
    EXPECT_EQ(rvaToFileOffset(*headers, rsrc.resourceRva + rsrc.resourceSize - 1, 1),
              rsrc.resourceOffset + rsrc.resourceSize - 1);
    EXPECT_EQ(rvaToFileOffset(*headers, 0, 2), 0u); // the headers map to themselves
    EXPECT_FALSE(rvaToFileOffset(*headers, 0x7fff0000, 1));
}

} // namespace
} // namespace orvistan::pe
