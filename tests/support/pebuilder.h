#pragma once

// Test files made to order: icon images (DIB at 1/4/8/24/32 bits with masks, or PNG), .ico files
// holding them, and PE32 / PE32+ programs with a resource section. Plain C++, no Qt, so every
// test (core, CLI, windows) can use it.

#include "storage/bytestring.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvistan::test {

// The window's and the repaint's tests still spell the one byte type so; ByteString is the type.
using Bytes = ByteString;

void put16le(ByteString& out, std::size_t at, std::uint32_t value); // grows `out` when needed
void put32le(ByteString& out, std::size_t at, std::uint32_t value);
void append16le(ByteString& out, std::uint32_t value);
void append32le(ByteString& out, std::uint32_t value);
void writeBytes(const std::filesystem::path& path, const ByteString& bytes);

// zlib's crc32() (the reflected polynomial 0xEDB88320, started from 0), as PNG chunks and NSIS
// installers use it.
[[nodiscard]] std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

// Pixels as 0xAARRGGBB, row by row from the top; alpha 0 means transparent.
using Pixels = std::vector<std::uint32_t>;

// A reproducible picture using at most `colours` distinct opaque colours (for 1/4/8-bit images),
// with a transparent corner pixel at the top left (and more when `transparent` is set).
[[nodiscard]] Pixels testPattern(std::uint32_t width, std::uint32_t height, std::uint32_t colours,
                                 std::uint32_t seed = 1, bool transparent = true);

// One icon image, ready to go into an .ico file or an RT_ICON resource.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bitCount = 0;
    bool png = false;
    ByteString bytes;
};

// A DIB icon image: BITMAPINFOHEADER (height doubled), palette for 1/4/8 bits, colour rows from
// the bottom, then the AND mask (set where the pixel's alpha is 0). For 1/4/8 bits the opaque
// colours must fit the palette; 16 bits keeps 5 bits a channel (X1R5G5B5) and drops alpha,
// 24 bits drops alpha, 32 bits keeps it.
[[nodiscard]] IconImage dibImage(std::uint32_t width, std::uint32_t height, std::uint16_t bitCount,
                                 const Pixels& pixels);
// A PNG icon image (8-bit RGBA, zlib "stored" blocks, so no compressor is needed).
[[nodiscard]] IconImage pngImage(std::uint32_t width, std::uint32_t height, const Pixels& pixels);

// An .ico file: ICONDIR, one ICONDIRENTRY per image (describing it truthfully), the images.
[[nodiscard]] ByteString icoFile(const std::vector<IconImage>& images);

// A resource type, name or language key: a number, or a name (ASCII here; stored as UTF-16).
struct ResourceKey {
    ResourceKey(std::uint16_t number) : id(number) {}
    ResourceKey(int number) : id(static_cast<std::uint16_t>(number)) {}
    ResourceKey(const char* text) : named(true), name(text) {}
    ResourceKey(std::string text) : named(true), name(std::move(text)) {}

    bool named = false;
    std::uint16_t id = 0;
    std::string name;
};

inline constexpr std::uint16_t rtIcon = 3;
inline constexpr std::uint16_t rtRcData = 10;
inline constexpr std::uint16_t rtGroupIcon = 14;
inline constexpr std::uint16_t langEnglishUs = 0x409;

// Where build() put things, for tests that damage or check particular bytes.
struct PeLayout {
    std::uint32_t resourceRva = 0;    // start of the resource directory (and of .rsrc)
    std::uint32_t resourceOffset = 0; // its file offset
    std::uint32_t resourceSize = 0;
    std::uint64_t dataDirectoryOffset = 0; // file offset of the resource data directory entry
    std::uint64_t sectionTableOffset = 0;
    std::uint64_t checkSumOffset = 0;
    std::uint64_t endOfSections = 0; // appended data starts here
};

// A minimal PE32 or PE32+ program (.text with one `ret`, then .rsrc). Resources are written in
// the order added, each directory level holding its named entries before its numbered ones, as
// a resource directory stores them; a key added again at a level reuses that entry.
class PeBuilder {
public:
    explicit PeBuilder(bool pe32Plus = false) : m_pe32Plus(pe32Plus) {}

    PeBuilder& dll(bool isDll = true);
    PeBuilder& checkSum(std::uint32_t value);
    // Bytes after the last section (an installer's payload, a signature...).
    PeBuilder& appendData(ByteString data);
    // Any resource, e.g. RT_RCDATA holding a whole .ico file.
    PeBuilder& addResource(ResourceKey type, ResourceKey name, ByteString data,
                           std::uint16_t language = langEnglishUs);
    // An RT_GROUP_ICON `name` whose images become RT_ICON resources numbered on from 1 (or from
    // `firstImageId`); returns the id of its first image.
    std::uint16_t addIconGroup(ResourceKey name, const std::vector<IconImage>& images,
                               std::uint16_t language = langEnglishUs,
                               std::optional<std::uint16_t> firstImageId = std::nullopt);
    // Use these bytes as the whole .rsrc section instead of the generated tree, for hand-made
    // damage; offsets inside count from resourceRva().
    PeBuilder& rawResourceSection(ByteString section);

    [[nodiscard]] ByteString build() const;
    // The program with a 64-byte certificate entry (WIN_CERTIFICATE, revision 2.0, PKCS#7)
    // appended and named by the security directory, as a signing tool leaves it.
    [[nodiscard]] ByteString buildSigned();
    [[nodiscard]] PeLayout layout() const; // valid for the current contents
    [[nodiscard]] static constexpr std::uint32_t resourceRva() { return 0x2000; }
    // The generated .rsrc section bytes (or the raw ones).
    [[nodiscard]] ByteString resourceSection() const;

private:
    struct Resource {
        ResourceKey type;
        ResourceKey name;
        std::uint16_t language;
        ByteString data;
    };

    bool m_pe32Plus;
    bool m_dll = false;
    std::uint32_t m_checkSum = 0;
    ByteString m_appended;
    std::vector<Resource> m_resources;
    std::optional<ByteString> m_rawResources;
    std::uint16_t m_nextImageId = 1;
};

// What an NSIS compiler appends to its stub, made by hand: filler up to a 512-byte boundary and
// `slotsBefore` more 512-byte slots, the first header (flags, 0xDEADBEEF, "NullsoftInst", the
// length of `data` as the header block's, the length of all data from the first header on),
// `data`, then (unless the flags turn the check off: 4 without 8) the CRC-32 of every byte from
// offset 512 up to it; `trailing` follows, outside the data.
struct NsisLayout {
    ByteString data;
    std::uint32_t flags = 0;
    std::size_t slotsBefore = 0;
    ByteString trailing;
    std::uint32_t lengthExcess = 0; // added to the stored length only, for a header that lies
};
struct NsisInstaller {
    ByteString bytes;
    std::uint64_t headerOffset = 0;
    std::uint64_t crcOffset = 0; // where the CRC is (or would be)
    std::uint64_t dataEnd = 0;
};
[[nodiscard]] NsisInstaller nsisInstaller(ByteString program, const NsisLayout& layout);

} // namespace orvistan::test

namespace orvistan::test {

// Programs that cost a careless reader far more than their size. `groups` RT_GROUP_ICON
// resources whose data entries all point at one directory of `entries` entries (images that
// are not there).
[[nodiscard]] ByteString sharedGroupDirectoryProgram(std::uint32_t groups, std::uint16_t entries);
// `images` RT_ICON resources, each only the 40-byte header of a 16-colour 32x32 image (so each is
// a signature match), every one listed by each of `groups` RT_GROUP_ICON groups.
[[nodiscard]] ByteString manyHitsProgram(std::uint32_t images, std::uint32_t groups);

} // namespace orvistan::test
