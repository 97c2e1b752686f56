/*
 * Walks the resource directory of a PE program depth first and collects one ResourceEntry for each
 * leaf it accepts. readResources starts a TreeWalker at the root; directory() calls itself once
 * per level, records the keys on the way down in m_path, and leaf() copies them into the entry.
 * Tree offsets are turned into addresses and then into file positions by rvaToFileOffset, so the
 * headers must describe the same source. The first error ends the walk, and the entries gathered
 * so far are dropped.
 */
#include "pe/resourcetree.h"

#include "pe/bytereader.h"

#include <algorithm>
#include <unordered_set>

namespace orvistan::pe {
namespace {

// IMAGE_RESOURCE_DIRECTORY: 16 bytes, then 8-byte entries (name or id, offset). A set high bit
// in the name marks a name string; in the offset, a subdirectory. All offsets count from the
// start of the resource directory.
constexpr std::uint32_t directoryHeaderSize = 16;
constexpr std::uint32_t directoryEntrySize = 8;
constexpr std::uint32_t dataEntrySize = 16;
constexpr std::uint32_t highBit = 0x80000000u;
// The format's three levels: type, name, language. Windows never looks deeper.
constexpr int levels = 3;
// Far more leaves than any real program has; a crafted tree that overlaps itself could otherwise
// multiply its entries without bound.
constexpr std::size_t maxEntries = 1u << 16;
// Likewise for name text, as read and as copied into the leaves: real names are short, but many
// entries may share one long name.
constexpr std::size_t maxNameBytes = 4u << 20;

// Takes a code point that is not a surrogate; utf16ToUtf8 replaces those first. U+20AC falls in
// the three-byte case and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The reader must hold 2 * count bytes, as the units are read unchecked.
std::string utf16ToUtf8(const ByteReader& units, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t unit = *units.u16le(2 * i);
        if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < count) {
            const char32_t low = *units.u16le(2 * (i + 1));
            if (low >= 0xdc00 && low < 0xe000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra ++i skips
                // the low half.
                appendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
                ++i;
                continue;
            }
        }
        // A surrogate without its partner becomes U+FFFD, and the unit after it is still decoded
        // on its own.
        appendUtf8(out, unit >= 0xd800 && unit < 0xe000 ? char32_t{0xfffd} : unit);
    }
    return out;
}

// Good for one walk: the visited set, the budgets and the entries are never reset. It keeps
// references to the source, headers and types, which must outlive it.
class TreeWalker {
public:
    TreeWalker(ByteSource& source, const PeHeaders& headers, const std::set<std::uint32_t>& types,
               std::uint32_t baseRva)
        : m_source(source), m_headers(headers), m_types(types), m_baseRva(baseRva) {}

    std::optional<PeError> walk() { return directory(0, 0); }
    std::vector<ResourceEntry> takeEntries() { return std::move(m_entries); }

private:
    // Bytes at an offset inside the resource directory, through the section table.
    std::optional<std::vector<std::uint8_t>> fetch(std::uint32_t offset, std::uint32_t len,
                                                   std::uint64_t* fileOffset = nullptr) {
        // Base plus offset is a 32-bit sum, and a wrapped one would land at an unrelated low
        // address.
        if (offset > UINT32_MAX - m_baseRva)
            return std::nullopt;
        const auto at = rvaToFileOffset(m_headers, m_baseRva + offset, len);
        if (!at)
            return std::nullopt;
        if (fileOffset)
            *fileOffset = *at;
        return m_source.fetch(*at, len);
    }

    // A key of 0x80000120 points at offset 0x120, where a 2-byte count of UTF-16 units comes
    // before the text. Without the high bit the key is the number itself.
    PeResult<ResourceName> key(std::uint32_t raw) {
        if ((raw & highBit) == 0)
            return ResourceName{true, raw, {}};
        const std::uint32_t offset = raw & ~highBit;
        const auto lengthBytes = fetch(offset, 2);
        if (!lengthBytes)
            return PeError::ResourceOutsideFile;
        const std::uint16_t length = *ByteReader(*lengthBytes).u16le(0);
        // m_nameBytes never passes the limit, so the subtraction cannot wrap. The budget is
        // charged before the text is fetched, which bounds the reading too.
        if (2u * length > maxNameBytes - m_nameBytes)
            return PeError::ResourceTooLarge;
        m_nameBytes += 2u * length;
        const auto units = fetch(offset + 2, 2u * length);
        if (!units)
            return PeError::ResourceOutsideFile;
        return ResourceName{false, 0, utf16ToUtf8(ByteReader(*units), length)};
    }

    std::optional<PeError> directory(std::uint32_t offset, int level) {
        // Offsets stay in the set after a directory is finished, so one shared by two parents is
        // reported as a loop as well.
        if (!m_visited.insert(offset).second)
            return PeError::ResourceLoop;
        const auto header = fetch(offset, directoryHeaderSize);
        if (!header)
            return PeError::ResourceOutsideFile;
        const ByteReader headerReader(*header);
        // Named and numbered entries have separate 16-bit counts but share one table, named ones
        // first. The sum can reach 131070, so it is made in 32 bits.
        const std::uint32_t count =
            std::uint32_t{*headerReader.u16le(12)} + std::uint32_t{*headerReader.u16le(14)};
        // The whole count is charged, including entries the type filter skips later. It also keeps
        // the table at or below 65536 * 8 bytes.
        if (count > maxEntries - m_seen)
            return PeError::ResourceTooLarge;
        m_seen += count;
        const auto table = fetch(offset + directoryHeaderSize, count * directoryEntrySize);
        if (!table)
            return PeError::ResourceOutsideFile;
        const ByteReader tableReader(*table);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t rawKey = *tableReader.u32le(i * directoryEntrySize);
            const std::uint32_t target = *tableReader.u32le(i * directoryEntrySize + 4);
            // This comes before the shape checks, so a skipped type cannot fail the walk. With a
            // filter set, named types are skipped too, since the filter holds only numbers.
            if (level == 0 && !m_types.empty() &&
                ((rawKey & highBit) != 0 || !m_types.contains(rawKey)))
                continue;
            const bool isDirectory = (target & highBit) != 0;
            if (level < levels - 1 && !isDirectory)
                return PeError::ResourceMalformed;
            // Refusing a subdirectory here is also what limits the recursion to three calls.
            if (level == levels - 1 && isDirectory)
                return PeError::ResourceTooDeep;
            if (level == levels - 1) {
                m_path[2] = ResourceName{true, rawKey & ~highBit, {}};
                if (auto error = leaf(target))
                    return error;
                continue;
            }
            auto name = key(rawKey);
            if (!name)
                return name.error();
            // Set before descending, because leaf() reads the type and name from here; the next
            // entry at this level overwrites it.
            m_path[static_cast<std::size_t>(level)] = std::move(name).value();
            if (auto error = directory(target & ~highBit, level + 1))
                return error;
        }
        return std::nullopt;
    }

    // The offset locates the 16-byte data entry within the tree, but the address stored in that
    // entry counts from the image base, so it is mapped without m_baseRva.
    std::optional<PeError> leaf(std::uint32_t offset) {
        ResourceEntry entry;
        const auto data = fetch(offset, dataEntrySize, &entry.entryOffset);
        if (!data)
            return PeError::ResourceOutsideFile;
        const ByteReader reader(*data);
        // Every leaf carries its own copy of the names above it; many leaves under one long
        // name would otherwise multiply it.
        const std::size_t copied = m_path[0].name.size() + m_path[1].name.size();
        if (copied > maxNameBytes - std::min(m_nameBytes, maxNameBytes))
            return PeError::ResourceTooLarge;
        m_nameBytes += copied;
        entry.type = m_path[0];
        entry.name = m_path[1];
        entry.language = m_path[2].number;
        entry.dataRva = *reader.u32le(0);
        entry.size = *reader.u32le(4);
        entry.codePage = *reader.u32le(8);
        entry.fileOffset = rvaToFileOffset(m_headers, entry.dataRva, entry.size);
        // Data outside the file is not an error: the entry stays, without an offset. Testing the
        // offset first keeps the subtraction from wrapping; in a 1000-byte file, 200 bytes at 900
        // exceed the 100 left.
        if (entry.fileOffset && (*entry.fileOffset > m_source.size() ||
                                 entry.size > m_source.size() - *entry.fileOffset))
            entry.fileOffset.reset();
        m_entries.push_back(std::move(entry));
        return std::nullopt;
    }

    ByteSource& m_source;
    const PeHeaders& m_headers;
    const std::set<std::uint32_t>& m_types;
    std::uint32_t m_baseRva;
    // Directory offsets with the high bit removed.
    std::unordered_set<std::uint32_t> m_visited;
    std::size_t m_seen = 0;
    // One total for UTF-16 bytes read by key() and UTF-8 bytes copied by leaf().
    std::size_t m_nameBytes = 0;
    ResourceName m_path[levels];
    std::vector<ResourceEntry> m_entries;
};

} // namespace

std::string ResourceName::text() const {
    return isNumber ? "#" + std::to_string(number) : name;
}

PeResult<std::vector<ResourceEntry>> readResources(ByteSource& source, const PeHeaders& headers,
                                                   const std::set<std::uint32_t>& types) {
    // Having no resources is a success with an empty list, so callers can tell it from damage.
    if (!headers.resources)
        return std::vector<ResourceEntry>{};
    TreeWalker walker(source, headers, types, headers.resources->rva);
    if (auto error = walker.walk())
        return *error;
    return walker.takeEntries();
}

} // namespace orvistan::pe
