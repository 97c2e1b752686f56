/*
 * Builds Windows programs, icon files, icon images and installer files byte by byte in memory, so
 * tests can read back input whose contents they know. Pixels from testPattern go through dibImage
 * or pngImage into icoFile or addIconGroup; resourceSection turns the stored resources into a
 * directory tree, and build puts headers and sections around it. layout works out the offsets that
 * build and buildSigned write to, so the three must keep agreeing. RawTree is a second route to a
 * resource section, for trees that share or repeat entries, and enters the builder through
 * rawResourceSection. Buffers grow while they are written, so places to be filled in later are
 * remembered as offsets, not pointers.
 */
#include "pebuilder.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace orvistan::test {
namespace {

// Also the file offset of the first section: build fills a buffer of this size with headers, then
// extends it with .text at textOffset. The two constants have to change together.
constexpr std::uint32_t headersSize = 0x400;
constexpr std::uint32_t fileAlignment = 0x200;
constexpr std::uint32_t sectionAlignment = 0x1000;
constexpr std::uint32_t peOffset = 0x80;
constexpr std::uint32_t textRva = 0x1000;
constexpr std::uint32_t textOffset = 0x400;

// Integer division drops the remainder, so a value already on a boundary stays put: with 0x200,
// 0x201 becomes 0x400 and 0x200 stays 0x200. Zero stays zero.
std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void appendBytes(ByteString& out, const ByteString& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// PNG chunk fields and the zlib checksum are big-endian, unlike the PE and icon fields, which go
// through append16le and append32le.
void append32be(ByteString& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace

// The reflected CRC-32 that PNG uses, one table lookup per byte. The static table is filled on the
// first call and reused after that. appendChunk and nsisInstaller both depend on it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            // Entry n is the CRC state after shifting the byte n through eight steps, so the loop
            // below can handle a whole byte at once.
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

namespace {

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data but not the length, which is why start is taken after the length is written. The type
// must have at least four characters.
void appendChunk(ByteString& out, const char* type, const ByteString& data) {
    append32be(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    appendBytes(out, data);
    append32be(out, crc32(out.data() + start, out.size() - start));
}

// Wraps raw in a valid zlib stream without compressing it, so the output length follows from the
// input length and no zlib library is needed.
ByteString zlibStored(const ByteString& raw) {
    ByteString out{0x78, 0x01};
    std::size_t at = 0;
    // A stored block's length field has 16 bits, so longer input is split: 70000 bytes give a
    // block of 65535 marked 0 and one of 4465 marked 1 as the last. The do-while makes empty input
    // still write one final block of length 0, which the stream needs to end.
    do {
        const std::size_t len = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + len == raw.size();
        out.push_back(last ? 1 : 0);
        append16le(out, static_cast<std::uint32_t>(len));
        // A stored block repeats its length as a one's complement, which decoders compare with the
        // length itself.
        append16le(out, static_cast<std::uint32_t>(~len & 0xffff));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    } while (at < raw.size());
    // Adler-32 of the uncompressed bytes: a is one plus their sum, b the sum of the successive
    // values of a, both modulo 65521. It ends the stream with b in the high half.
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    append32be(out, (b << 16) | a);
    return out;
}

// Gives one UTF-16 unit per char, so it suits ASCII resource names.
std::u16string widen(const std::string& text) {
    return {text.begin(), text.end()};
}

// A named key and a numbered key never match, and the field that is not in use is ignored.
bool sameKey(const ResourceKey& a, const ResourceKey& b) {
    return a.named == b.named && (a.named ? a.name == b.name : a.id == b.id);
}

// The resource directory as it will be written: directories of keyed entries, each pointing to a
// subdirectory or (at the language level) to a resource.
struct TreeEntry {
    ResourceKey key;
    // An index into the list of directories, or -1 for a language entry, in which case resource is
    // the index into the builder's resources.
    int directory = -1;
    std::size_t resource = 0;
};
using TreeDirectory = std::vector<TreeEntry>;

} // namespace

// Grows the buffer with zero bytes when the field lies past its end, and never shrinks it.
// append16le and append32le rest on this by writing at out.size(). Bits above the low 16 are
// dropped.
void put16le(ByteString& out, std::size_t at, std::uint32_t value) {
    if (out.size() < at + 2)
        out.resize(at + 2);
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32le(ByteString& out, std::size_t at, std::uint32_t value) {
    put16le(out, at, value & 0xffff);
    put16le(out, at + 2, value >> 16);
}

void append16le(ByteString& out, std::uint32_t value) {
    put16le(out, out.size(), value);
}
void append32le(ByteString& out, std::uint32_t value) {
    put32le(out, out.size(), value);
}

void writeBytes(const std::filesystem::path& path, const ByteString& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps, because a stream that failed to open also fails the write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Makes a repeatable picture: the same arguments give the same pixels, and another seed gives
// another palette and shift. Pixels are 0xAARRGGBB, either fully opaque or 0 for clear.
Pixels testPattern(std::uint32_t width, std::uint32_t height, std::uint32_t colours,
                   std::uint32_t seed, bool transparent) {
    std::vector<std::uint32_t> palette;
    std::uint32_t state = seed * 2654435761u + 12345u;
    // Repeated colours are skipped, so the palette holds exactly the wanted number of distinct
    // opaque colours; a request for 0 gives 1.
    while (palette.size() < std::max<std::uint32_t>(colours, 1)) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t colour = 0xff000000u | (state >> 8);
        if (std::find(palette.begin(), palette.end(), colour) == palette.end())
            palette.push_back(colour);
    }
    Pixels pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t{y} * width + x;
            // Colours change every two pixels across and jump by three per row. With seed 0 and 16
            // colours, the pixel at x 5, y 2 gets entry 2 + 6 = 8.
            pixels[at] = palette[(x / 2 + y * 3 + seed) % palette.size()];
            // The top-left pixel is clear even when transparent is false. With it true, the
            // diagonal from the top right is cleared as well: at width 32, row 0 loses x 31 and
            // row 31 loses x 0.
            if ((x == 0 && y == 0) || (transparent && x + 1 == width - y))
                pixels[at] = 0;
        }
    return pixels;
}

// Encodes pixels as an icon's DIB: a 40-byte header, the colour table if there is one, the colour
// rows, then the one-bit mask rows. Throws when the pixel count, the number of colours or the bit
// count does not fit.
IconImage dibImage(std::uint32_t width, std::uint32_t height, std::uint16_t bitCount,
                   const Pixels& pixels) {
    if (pixels.size() != std::size_t{width} * height)
        throw std::invalid_argument("dibImage: pixel count does not match the size");
    std::vector<std::uint32_t> palette;
    if (bitCount <= 8) {
        // Clear pixels take no palette slot, so a 4-bit image can hold 16 opaque colours and
        // transparency too. Colours are numbered in the order they first appear.
        for (const std::uint32_t p : pixels)
            if ((p >> 24) != 0 && std::find(palette.begin(), palette.end(), p) == palette.end())
                palette.push_back(p);
        if (palette.size() > (1u << bitCount))
            throw std::invalid_argument("dibImage: too many colours for the bit count");
        // The table is written at full length whatever the number of colours used, matching the
        // count in the header; the spare entries are black.
        palette.resize(1u << bitCount, 0xff000000u);
    } else if (bitCount != 16 && bitCount != 24 && bitCount != 32) {
        throw std::invalid_argument("dibImage: bit count must be 1, 4, 8, 16, 24 or 32");
    }
    // Rows are padded to 4 bytes. At width 33 and 4 bits, 132 bits become 5 words or 20 bytes, and
    // the mask's 33 bits become 8 bytes.
    const std::uint32_t colourRow = (width * bitCount + 31) / 32 * 4;
    const std::uint32_t maskRow = (width + 31) / 32 * 4;
    IconImage image{width, height, bitCount, false, {}};
    ByteString& out = image.bytes;
    append32le(out, 40);
    append32le(out, width);
    // An icon's DIB header gives twice the height, since it counts the colour rows and the mask
    // rows together.
    append32le(out, height * 2);
    append16le(out, 1);
    append16le(out, bitCount);
    append32le(out, 0); // BI_RGB
    append32le(out, (colourRow + maskRow) * height);
    append32le(out, 0);
    append32le(out, 0);
    append32le(out, bitCount <= 8 ? 1u << bitCount : 0);
    append32le(out, 0);
    for (const std::uint32_t p : palette)
        append32le(out, p & 0xffffff); // B, G, R, 0
    const std::size_t colourStart = out.size();
    // Adds both planes as zero bytes. The pixel loop relies on this, because it sets mask bits and
    // packed indexes with |= and leaves the row padding untouched.
    out.resize(colourStart + std::size_t{colourRow + maskRow} * height);
    const std::size_t maskStart = colourStart + std::size_t{colourRow} * height;
    for (std::uint32_t y = 0; y < height; ++y) {
        // DIB rows run bottom up, so row 0 of the pixels lands in the last row of each plane.
        const std::size_t row = colourStart + std::size_t{height - 1 - y} * colourRow;
        const std::size_t mrow = maskStart + std::size_t{height - 1 - y} * maskRow;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[std::size_t{y} * width + x];
            // Alpha 0 alone counts as clear; any other alpha leaves the mask bit at 0.
            const bool clear = (p >> 24) == 0;
            if (clear)
                out[mrow + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            if (bitCount <= 8) {
                // A clear pixel stores index 0 and is told apart by its mask bit. For the others
                // the search succeeds, since the palette was gathered from these same pixels.
                const auto index =
                    clear ? 0u
                          : static_cast<std::uint32_t>(
                                std::find(palette.begin(), palette.end(), p) - palette.begin());
                const std::size_t bit = std::size_t{x} * bitCount;
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x 0 shifts by
                // 4 and x 1 by 0; at 1 bit, x 3 shifts by 4.
                const int shift = 8 - bitCount - static_cast<int>(bit % 8);
                out[row + bit / 8] |= static_cast<std::uint8_t>(index << shift);
            } else if (bitCount == 16) {
                const std::size_t at = row + std::size_t{x} * 2;
                // Keeps the top five bits of each channel as 5-5-5 with red highest: 0xff804020
                // gives 16, 8 and 4, stored as 0x4104.
                const std::uint32_t stored =
                    clear ? 0
                          : ((p >> 19) & 0x1f) << 10 | ((p >> 11) & 0x1f) << 5 | ((p >> 3) & 0x1f);
                out[at] = static_cast<std::uint8_t>(stored);
                out[at + 1] = static_cast<std::uint8_t>(stored >> 8);
            } else {
                const std::size_t at = row + std::size_t{x} * (bitCount / 8);
                // At 24 bits there is no alpha byte, so a clear pixel is written as black. At 32
                // bits the pixel goes in unchanged, with any colour it holds under alpha 0.
                const std::uint32_t stored = clear && bitCount == 24 ? 0 : p;
                out[at] = static_cast<std::uint8_t>(stored);
                out[at + 1] = static_cast<std::uint8_t>(stored >> 8);
                out[at + 2] = static_cast<std::uint8_t>(stored >> 16);
                if (bitCount == 32)
                    out[at + 3] = static_cast<std::uint8_t>(stored >> 24);
            }
        }
    }
    return image;
}

// Encodes the same pixels as an 8-bit RGBA PNG. The pixel data is stored rather than compressed,
// so the image's size depends on width and height alone, not on the colours.
IconImage pngImage(std::uint32_t width, std::uint32_t height, const Pixels& pixels) {
    if (pixels.size() != std::size_t{width} * height)
        throw std::invalid_argument("pngImage: pixel count does not match the size");
    IconImage image{width, height, 32, true, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}};
    ByteString header;
    append32be(header, width);
    append32be(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, deflate, no filter, no interlace
    appendChunk(image.bytes, "IHDR", header);
    ByteString raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[std::size_t{y} * width + x];
            // Turns 0xAARRGGBB into the R, G, B, A byte order of PNG.
            raw.insert(raw.end(),
                       {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                        static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
        }
    }
    appendChunk(image.bytes, "IDAT", zlibStored(raw));
    appendChunk(image.bytes, "IEND", {});
    return image;
}

// Writes the directory first, one 16-byte entry per image, then the images. Both loops must go
// through the images in the same order, because the offsets are added up from the sizes.
ByteString icoFile(const std::vector<IconImage>& images) {
    ByteString out;
    append16le(out, 0);
    append16le(out, 1);
    append16le(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const IconImage& image : images) {
        // Width and height have one byte here, where 0 stands for 256. The colour count has one
        // byte too and is given below 8 bits only: 4 bits give 16, while 8 bits give 0.
        out.push_back(static_cast<std::uint8_t>(image.width >= 256 ? 0 : image.width));
        out.push_back(static_cast<std::uint8_t>(image.height >= 256 ? 0 : image.height));
        out.push_back(static_cast<std::uint8_t>(image.bitCount < 8 ? 1u << image.bitCount : 0));
        out.push_back(0);
        append16le(out, 1);
        append16le(out, image.bitCount);
        append32le(out, static_cast<std::uint32_t>(image.bytes.size()));
        append32le(out, offset);
        offset += static_cast<std::uint32_t>(image.bytes.size());
    }
    for (const IconImage& image : images)
        appendBytes(out, image.bytes);
    return out;
}

PeBuilder& PeBuilder::dll(bool isDll) {
    m_dll = isDll;
    return *this;
}

PeBuilder& PeBuilder::checkSum(std::uint32_t value) {
    m_checkSum = value;
    return *this;
}

// Builds a program with a certificate block behind its sections. The block replaces whatever
// appendData was given and stays in the builder, so a later build still appends it, but without
// the directory entry written here.
ByteString PeBuilder::buildSigned() {
    // A certificate header giving its own length of 64, revision 0x200 and type 2, followed by 56
    // zero bytes where a signature would be.
    ByteString certificate(64, 0);
    put32le(certificate, 0, 64);
    put16le(certificate, 4, 0x200);
    put16le(certificate, 6, 2);
    appendData(certificate);
    ByteString program = build();
    const auto where = layout();
    // dataDirectoryOffset points at directory entry 2, the resources, so 16 bytes further is entry
    // 4, the certificate table. That entry holds a file offset, not an RVA, and appended data
    // begins exactly at endOfSections.
    put32le(program, where.dataDirectoryOffset + 16,
            static_cast<std::uint32_t>(where.endOfSections));
    put32le(program, where.dataDirectoryOffset + 20, 64);
    return program;
}

// Replaces earlier appended data instead of adding to it.
PeBuilder& PeBuilder::appendData(ByteString data) {
    m_appended = std::move(data);
    return *this;
}

// Keeps the resources in the order of the calls and does not look for duplicates; resourceSection
// settles what a repeated key means.
PeBuilder& PeBuilder::addResource(ResourceKey type, ResourceKey name, ByteString data,
                                  std::uint16_t language) {
    m_resources.push_back({std::move(type), std::move(name), language, std::move(data)});
    return *this;
}

// Adds the images as separate icon resources and then the group that lists them by id, and returns
// the first id used. With no images it returns the id the next image would get.
std::uint16_t PeBuilder::addIconGroup(ResourceKey name, const std::vector<IconImage>& images,
                                      std::uint16_t language,
                                      std::optional<std::uint16_t> firstImageId) {
    // A given id also moves the counter for later groups. Starting at an id already in use gives
    // two images one key, and with the same language the tree then points at the later one.
    if (firstImageId)
        m_nextImageId = *firstImageId;
    const std::uint16_t first = m_nextImageId;
    ByteString group;
    append16le(group, 0);
    append16le(group, 1);
    append16le(group, static_cast<std::uint32_t>(images.size()));
    for (const IconImage& image : images) {
        const std::uint16_t id = m_nextImageId++;
        addResource(rtIcon, id, image.bytes, language);
        group.push_back(static_cast<std::uint8_t>(image.width >= 256 ? 0 : image.width));
        group.push_back(static_cast<std::uint8_t>(image.height >= 256 ? 0 : image.height));
        group.push_back(
            static_cast<std::uint8_t>(!image.png && image.bitCount < 8 ? 1u << image.bitCount : 0));
        group.push_back(0);
        append16le(group, 1);
        append16le(group, image.bitCount);
        append32le(group, static_cast<std::uint32_t>(image.bytes.size()));
        // A group entry ends with a 16-bit image id where an .ico entry has a 32-bit file offset,
        // making it 14 bytes instead of 16.
        append16le(group, id);
    }
    addResource(rtGroupIcon, std::move(name), std::move(group), language);
    return first;
}

PeBuilder& PeBuilder::rawResourceSection(ByteString section) {
    m_rawResources = std::move(section);
    return *this;
}

// Lays the section out as directories, data entries, names, then resource bytes. A raw section,
// even an empty one, takes the place of everything added with addResource.
ByteString PeBuilder::resourceSection() const {
    if (m_rawResources)
        return *m_rawResources;
    if (m_resources.empty())
        return {};
    std::vector<TreeDirectory> dirs(1);
    // Finds the entry for a key or adds it at the end, so resources of one type or name share a
    // subdirectory.
    auto child = [&dirs](int dir, const ResourceKey& key) -> TreeEntry& {
        auto& entries = dirs[static_cast<std::size_t>(dir)];
        for (auto& entry : entries)
            if (sameKey(entry.key, key))
                return entry;
        entries.push_back({key, -1, 0});
        return entries.back();
    };
    for (std::size_t r = 0; r < m_resources.size(); ++r) {
        const Resource& res = m_resources[r];
        int dir = 0;
        // Walks the type and name levels, making missing subdirectories. The entry reference
        // outlives the growth of dirs, because moving an inner vector keeps its elements where
        // they are.
        for (const ResourceKey* key : {&res.type, &res.name}) {
            TreeEntry& entry = child(dir, *key);
            if (entry.directory < 0) {
                entry.directory = static_cast<int>(dirs.size());
                dirs.emplace_back();
            }
            dir = entry.directory;
        }
        // Adding the same type, name and language again overwrites this index, so the tree leads
        // to the later resource; the earlier one's bytes are still written.
        child(dir, ResourceKey(res.language)).resource = r;
    }
    // The format wants named entries before numbered ones. Within each kind the order of adding is
    // kept, and links survive the move because they are directory indexes, not positions.
    for (auto& entries : dirs)
        std::stable_partition(entries.begin(), entries.end(),
                              [](const TreeEntry& e) { return e.key.named; });

    // Fixes the offset of each directory and data entry before anything is written, since a parent
    // has to point at children that come after it. A directory takes 16 bytes plus 8 per entry.
    std::vector<std::uint32_t> dirOffset;
    std::uint32_t at = 0;
    for (const auto& entries : dirs) {
        dirOffset.push_back(at);
        at += 16 + 8 * static_cast<std::uint32_t>(entries.size());
    }
    std::vector<std::uint32_t> dataEntryOffset(m_resources.size());
    for (auto& offset : dataEntryOffset) {
        offset = at;
        at += 16;
    }
    // Covers the directories and data entries with zeros; names and resource bytes are appended
    // behind this block, so the offsets above stay right.
    ByteString out(at);
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        const auto& entries = dirs[d];
        const std::uint32_t base = dirOffset[d];
        const auto named = std::count_if(entries.begin(), entries.end(),
                                         [](const TreeEntry& e) { return e.key.named; });
        put16le(out, base + 12, static_cast<std::uint32_t>(named));
        put16le(out, base + 14,
                static_cast<std::uint32_t>(entries.size()) - static_cast<std::uint32_t>(named));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TreeEntry& entry = entries[i];
            const std::size_t row = base + 16 + 8 * i;
            if (entry.key.named) {
                const std::u16string text = widen(entry.key.name);
                // The high bit marks a name offset rather than an id. The offset is the current
                // end of the buffer, so it has to be taken before the length and characters are
                // appended.
                put32le(out, row, 0x80000000u | static_cast<std::uint32_t>(out.size()));
                append16le(out, static_cast<std::uint32_t>(text.size()));
                for (const char16_t unit : text)
                    append16le(out, unit);
            } else {
                put32le(out, row, entry.key.id);
            }
            // The high bit here marks a subdirectory; without it the offset leads to a data entry.
            put32le(out, row + 4,
                    entry.directory >= 0
                        ? 0x80000000u | dirOffset[static_cast<std::size_t>(entry.directory)]
                        : dataEntryOffset[entry.resource]);
        }
    }
    for (std::size_t r = 0; r < m_resources.size(); ++r) {
        out.resize(alignUp(static_cast<std::uint32_t>(out.size()), 8));
        // Directory links are relative to the section, but a data entry holds an RVA, so
        // resourceRva is added. The start is first aligned to 8 bytes.
        put32le(out, dataEntryOffset[r], resourceRva() + static_cast<std::uint32_t>(out.size()));
        put32le(out, dataEntryOffset[r] + 4,
                static_cast<std::uint32_t>(m_resources[r].data.size()));
        appendBytes(out, m_resources[r].data);
    }
    return out;
}

// Computes where build puts things, from the same builder state. Without resources the resource
// fields keep their defaults and the sections end after .text, at 0x600.
PeLayout PeBuilder::layout() const {
    PeLayout layout;
    // The optional header follows the 4-byte signature and the 20-byte file header, at 0x98. Its
    // data directories start at 112 for PE32+ and 96 for PE32, and the resource entry is the
    // third, hence two times 8 more.
    const std::uint32_t optionalOffset = peOffset + 24;
    layout.checkSumOffset = optionalOffset + 64;
    layout.dataDirectoryOffset = optionalOffset + (m_pe32Plus ? 112 : 96) + 2 * 8;
    layout.sectionTableOffset = optionalOffset + (m_pe32Plus ? 240 : 224);
    const ByteString resources = resourceSection();
    layout.endOfSections = textOffset + fileAlignment;
    if (!resources.empty()) {
        layout.resourceRva = resourceRva();
        layout.resourceOffset = textOffset + fileAlignment;
        layout.resourceSize = static_cast<std::uint32_t>(resources.size());
        // Section data fills whole 0x200 blocks: resources of 0x234 bytes start at 0x600, take
        // 0x400 and end at 0xa00.
        layout.endOfSections = layout.resourceOffset + alignUp(layout.resourceSize, fileAlignment);
    }
    return layout;
}

// Writes headers, a one-instruction .text, the resources if there are any, then the appended data.
// Fields not set here stay zero from the buffer's construction.
ByteString PeBuilder::build() const {
    const ByteString resources = resourceSection();
    const PeLayout where = layout();
    const std::uint32_t sectionCount = resources.empty() ? 1 : 2;
    ByteString out(headersSize);
    put16le(out, 0, 0x5a4d); // "MZ"
    put32le(out, 0x3c, peOffset);
    put32le(out, peOffset, 0x00004550); // "PE\0\0"
    put16le(out, peOffset + 4, m_pe32Plus ? 0x8664 : 0x14c);
    put16le(out, peOffset + 6, sectionCount);
    put16le(out, peOffset + 20, m_pe32Plus ? 240 : 224);
    put16le(out, peOffset + 22, (m_pe32Plus ? 0x0022 : 0x0102) | (m_dll ? 0x2000 : 0));
    const std::size_t opt = peOffset + 24;
    put16le(out, opt, m_pe32Plus ? 0x20b : 0x10b);
    out[opt + 2] = 2;                     // linker version
    put32le(out, opt + 4, fileAlignment); // SizeOfCode
    put32le(out, opt + 8, alignUp(where.resourceSize, fileAlignment));
    put32le(out, opt + 16, textRva); // entry point
    put32le(out, opt + 20, textRva); // BaseOfCode
    if (m_pe32Plus) {
        put32le(out, opt + 24, m_dll ? 0x80000000u : 0x40000000u);
        put32le(out, opt + 28, 1); // ImageBase 0x1'4000'0000 / 0x1'8000'0000
    } else {
        put32le(out, opt + 24, where.resourceSize ? resourceRva() : 0); // BaseOfData
        put32le(out, opt + 28, m_dll ? 0x10000000u : 0x400000u);
    }
    put32le(out, opt + 32, sectionAlignment);
    put32le(out, opt + 36, fileAlignment);
    put16le(out, opt + 40, 6); // OS version 6.0
    put16le(out, opt + 48, 6); // subsystem version 6.0
    // The image size in memory, which must be a multiple of the section alignment and reach past
    // the last section.
    put32le(out, opt + 56, alignUp(resourceRva() + where.resourceSize, sectionAlignment));
    put32le(out, opt + 60, headersSize);
    put32le(out, opt + 64, m_checkSum);
    put16le(out, opt + 68, 2);      // Windows GUI
    put16le(out, opt + 70, 0x8140); // terminal-server aware, NX, dynamic base
    const std::size_t sizes = opt + 72;
    // The four stack and heap sizes are 8 bytes wide in PE32+ and 4 in PE32. Writing the low half
    // is enough, as the buffer is already zero.
    const std::size_t field = m_pe32Plus ? 8 : 4;
    put32le(out, sizes, 0x100000);             // stack reserve
    put32le(out, sizes + field, 0x1000);       // stack commit
    put32le(out, sizes + 2 * field, 0x100000); // heap reserve
    put32le(out, sizes + 3 * field, 0x1000);   // heap commit
    put32le(out, opt + (m_pe32Plus ? 108 : 92), 16);
    if (!resources.empty()) {
        put32le(out, where.dataDirectoryOffset, resourceRva());
        put32le(out, where.dataDirectoryOffset + 4, where.resourceSize);
    }
    auto section = [&out, &where](std::size_t index, const char* name, std::uint32_t rva,
                                  std::uint32_t virtualSize, std::uint32_t rawOffset,
                                  std::uint32_t rawSize, std::uint32_t flags) {
        // A section header has 40 bytes and the first 8 hold the name, so names must be at most 8
        // characters long.
        const std::size_t row = where.sectionTableOffset + 40 * index;
        for (std::size_t i = 0; name[i] != '\0'; ++i)
            out[row + i] = static_cast<std::uint8_t>(name[i]);
        put32le(out, row + 8, virtualSize);
        put32le(out, row + 12, rva);
        put32le(out, row + 16, rawSize);
        put32le(out, row + 20, rawOffset);
        put32le(out, row + 36, flags);
    };
    section(0, ".text", textRva, 1, textOffset, fileAlignment, 0x60000020);
    if (!resources.empty())
        section(1, ".rsrc", resourceRva(), where.resourceSize, where.resourceOffset,
                alignUp(where.resourceSize, fileAlignment), 0x40000040);
    out.resize(textOffset + fileAlignment);
    out[textOffset] = 0xc3; // ret
    appendBytes(out, resources);
    // Pads the resources to the file alignment, so that appended data starts at layout's
    // endOfSections.
    out.resize(where.endOfSections);
    appendBytes(out, m_appended);
    return out;
}

// Puts an installer header and its data behind a program and reports where the parts lie, so that
// a test can damage or cut them at known places.
NsisInstaller nsisInstaller(ByteString program, const NsisLayout& layout) {
    constexpr std::size_t slot = 512;
    NsisInstaller out;
    out.bytes = std::move(program);
    // The header must start on a 512-byte boundary. A program of 1537 bytes is padded to 2048, and
    // two slotsBefore move the header on to 3072.
    out.bytes.resize((out.bytes.size() + slot - 1) / slot * slot + layout.slotsBefore * slot, 0x5a);
    out.headerOffset = out.bytes.size();
    // The CRC is left out when flag 0x04 is set and 0x08 is not; 0x08 overrides 0x04.
    const bool withCrc = (layout.flags & 0x08) != 0 || (layout.flags & 0x04) == 0;
    // 28 is the header itself: flags, a marker, 12 characters and two lengths. lengthExcess is
    // added to the written length alone, so the header can claim more than follows while dataEnd
    // stays true.
    const std::size_t following = 28 + layout.data.size() + (withCrc ? 4 : 0);
    append32le(out.bytes, layout.flags);
    append32le(out.bytes, 0xdeadbeef);
    for (const char c : std::string("NullsoftInst"))
        out.bytes.push_back(static_cast<std::uint8_t>(c));
    append32le(out.bytes, static_cast<std::uint32_t>(layout.data.size()));
    append32le(out.bytes, static_cast<std::uint32_t>(following + layout.lengthExcess));
    appendBytes(out.bytes, layout.data);
    out.dataEnd = out.headerOffset + following;
    // Marks the CRC's place when one is written; without a CRC these four bytes are not a
    // checksum.
    out.crcOffset = out.dataEnd - 4;
    // Covers everything from the second 512-byte slot to the end of the data, so it has to be
    // computed before the trailing bytes are added. The padded program must fill at least one
    // slot.
    if (withCrc)
        append32le(out.bytes, crc32(out.bytes.data() + slot, out.bytes.size() - slot));
    appendBytes(out.bytes, layout.trailing);
    return out;
}

} // namespace orvistan::test

namespace orvistan::test {
namespace {

// A resource directory written by hand: every directory holds numbered entries only.
class RawTree {
public:
    // A directory of `count` entries; returns its offset. Entries are filled by setEntry.
    std::uint32_t directory(std::uint32_t count) {
        const auto at = static_cast<std::uint32_t>(m_bytes.size());
        m_bytes.resize(m_bytes.size() + 16 + 8 * std::size_t{count});
        // Sets the count of numbered entries; the count of named ones, just before it, stays zero.
        put16le(m_bytes, at + 14, count);
        return at;
    }
    void setEntry(std::uint32_t dir, std::uint32_t index, std::uint32_t id, std::uint32_t target,
                  bool subdirectory) {
        // The entry must lie within the count given to directory, as this fills space reserved
        // there.
        const std::size_t at = dir + 16 + 8 * std::size_t{index};
        put32le(m_bytes, at, id);
        put32le(m_bytes, at + 4, subdirectory ? (target | 0x80000000u) : target);
    }
    // A data entry for bytes placed later at dataAt.
    std::uint32_t dataEntry(std::uint32_t dataAt, std::uint32_t size) {
        const auto at = static_cast<std::uint32_t>(m_bytes.size());
        m_bytes.resize(m_bytes.size() + 16);
        // dataAt is relative to the section and becomes an RVA here. Callers that do not know the
        // place yet pass 0 and overwrite the field later.
        put32le(m_bytes, at, PeBuilder::resourceRva() + dataAt);
        put32le(m_bytes, at + 4, size);
        return at;
    }
    std::uint32_t data(const ByteString& bytes) {
        const auto at = static_cast<std::uint32_t>(m_bytes.size());
        appendBytes(m_bytes, bytes);
        return at;
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_bytes.size()); }
    ByteString& bytes() { return m_bytes; }

    // Under type dir's entry `index`: `count` names (ids from 1), each with one language whose
    // data entry is made by `leaf`.
    template <class Leaf>
    void names(std::uint32_t typeDir, std::uint32_t index, std::uint32_t type, std::uint32_t count,
               Leaf leaf) {
        // Ids start at 1, matching the image ids that groupDirectory writes. leaf may append to
        // the tree while this runs, because offsets stay valid when the buffer grows.
        const auto nameDir = directory(count);
        setEntry(typeDir, index, type, nameDir, true);
        for (std::uint32_t n = 0; n < count; ++n) {
            const auto langDir = directory(1);
            setEntry(nameDir, n, n + 1, langDir, true);
            setEntry(langDir, 0, langEnglishUs, leaf(n), false);
        }
    }

private:
    ByteString m_bytes;
};

// Makes a group whose entries all describe a 32x32, 16-colour image of bytesInRes bytes, whether
// or not such images exist.
ByteString groupDirectory(std::uint32_t entries, std::uint32_t bytesInRes) {
    ByteString group;
    append16le(group, 0);
    append16le(group, 1);
    append16le(group, entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        group.insert(group.end(), {32, 32, 16, 0});
        append16le(group, 1);
        append16le(group, 4);
        append32le(group, bytesInRes);
        // Keeps ids between 1 and 65535: entry 65534 gets 65535 and entry 65535 would start again
        // at 1.
        append16le(group, (i % 0xffff) + 1);
    }
    return group;
}

} // namespace

// Makes many groups that lead to one stored directory, so a small file describes a great number of
// entries. With 1000 groups of 65535 entries, 917496 bytes are stored once but a reader going
// through the groups meets 65.5 million entries. The program holds no icon images.
ByteString sharedGroupDirectoryProgram(std::uint32_t groups, std::uint16_t entries) {
    RawTree tree;
    const auto root = tree.directory(1);
    // The one data entry goes first, so every language directory can point at it.
    const auto shared = tree.dataEntry(0, 0);
    tree.names(root, 0, rtGroupIcon, groups, [&](std::uint32_t) { return shared; });
    // 744 equals the length dibImage gives a 32x32 image at 4 bits: 40 for the header, 64 for the
    // colour table, 512 for the colours and 128 for the mask.
    const ByteString group = groupDirectory(entries, 744);
    const auto at = tree.data(group);
    // Fills in the address and size that were 0 when the entry was made, which completes all the
    // groups at once.
    put32le(tree.bytes(), shared, PeBuilder::resourceRva() + at);
    put32le(tree.bytes(), shared + 4, static_cast<std::uint32_t>(group.size()));
    return PeBuilder().rawResourceSection(std::move(tree.bytes())).build();
}

// Makes a program in which every group lists every image, so the references multiply: 3 images and
// 2 groups give 6. Unlike the shared version, the images exist and each group has its own copy of
// the directory.
ByteString manyHitsProgram(std::uint32_t images, std::uint32_t groups) {
    const IconImage header = dibImage(32, 32, 4, testPattern(32, 32, 16));
    // Keeps just the 40-byte DIB header, so each image costs little while its header still
    // describes 32x32 at 4 bits.
    const ByteString image(header.bytes.begin(), header.bytes.begin() + 40);
    const ByteString group = groupDirectory(images, static_cast<std::uint32_t>(image.size()));
    RawTree tree;
    const auto root = tree.directory(2);
    std::vector<std::uint32_t> imageEntries, groupEntries;
    // The data entries are made with address 0 and their offsets noted, since the bytes are placed
    // after the whole tree.
    tree.names(root, 0, rtIcon, images, [&](std::uint32_t) {
        imageEntries.push_back(tree.dataEntry(0, static_cast<std::uint32_t>(image.size())));
        return imageEntries.back();
    });
    tree.names(root, 1, rtGroupIcon, groups, [&](std::uint32_t) {
        groupEntries.push_back(tree.dataEntry(0, static_cast<std::uint32_t>(group.size())));
        return groupEntries.back();
    });
    // tree.data may move the buffer while the arguments are evaluated; this works because bytes()
    // hands over the vector itself and entry is an offset into it.
    for (const auto entry : imageEntries)
        put32le(tree.bytes(), entry, PeBuilder::resourceRva() + tree.data(image));
    for (const auto entry : groupEntries)
        put32le(tree.bytes(), entry, PeBuilder::resourceRva() + tree.data(group));
    return PeBuilder().rawResourceSection(std::move(tree.bytes())).build();
}

} // namespace orvistan::test
