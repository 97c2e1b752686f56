#include "grow/appended.h"

#include "pe/bytereader.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvistan::grow {
namespace {

// COFF: the header after "PE\0\0" holds PointerToSymbolTable at 8 and NumberOfSymbols at 12;
// each symbol takes 18 bytes and the string table after them starts with its own length.
constexpr std::uint64_t symbolPointerField = 4 + 8;
constexpr std::uint64_t symbolSize = 18;
constexpr std::size_t sliceSize = std::size_t{1} << 20;

// The view takes its length from the literal's terminator, so a signature containing a zero byte
// would be cut short there.
struct Magic {
    std::string_view bytes;
    std::string_view what;
};
// The first bytes of payloads that self-extracting programs and setup builders append.
constexpr std::array<Magic, 11> magics{{
    {"PK\x03\x04", "a ZIP archive"},
    {"PK\x05\x06", "a ZIP archive"},
    {"7z\xbc\xaf\x27\x1c", "a 7-Zip archive"},
    {"Rar!\x1a\x07", "a RAR archive"},
    {"MSCF", "a cabinet archive"},
    {"zlb\x1a", "Inno Setup data"},
    {"Inno Setup", "Inno Setup data"},
    {"\x1f\x8b", "gzip data"},
    {"\xfd"
     "7zXZ",
     "xz data"},
    {"BZh", "bzip2 data"},
    {"MZ", "another program"},
}};

// The first matching signature wins, and one longer than the bytes given is skipped.
std::string kindOf(std::span<const std::uint8_t> start) {
    for (const auto& magic : magics)
        if (start.size() >= magic.bytes.size() &&
            std::equal(magic.bytes.begin(), magic.bytes.end(), start.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return std::string(magic.what);
    return "data of a kind this tool does not know";
}

// The stretches of [from, to) that are not all zeros, each as Unknown.
void unknownStretches(const storage::InputFile& file, std::uint64_t from, std::uint64_t to,
                      std::vector<AppendedPart>& parts) {
    // Gives at most one part per call, trimmed of zeros at both ends but keeping those inside. For
    // 00 00 41 00 42 00 at offset 100, start becomes 102 and lastNonZero 105, so the part is 3
    // bytes long.
    std::optional<std::uint64_t> start;
    std::uint64_t lastNonZero = from;
    for (std::uint64_t at = from; at < to;) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, to - at));
        const auto slice = file.read(at, length);
        for (std::size_t i = 0; i < slice.size(); ++i) {
            if (slice[i] == 0)
                continue;
            if (!start)
                start = at + i;
            lastNonZero = at + i + 1;
        }
        // A short read means no more bytes follow; those it did return are already counted.
        if (slice.size() < length)
            break;
        at += length;
    }
    if (!start)
        return;
    AppendedPart part;
    part.offset = *start;
    part.length = lastNonZero - *start;
    // Sixteen bytes cover the longest signature, which has ten.
    part.what = kindOf(file.read(*start, 16));
    parts.push_back(part);
}

} // namespace

bool AppendedData::hasUnknown() const {
    return firstUnknown() != nullptr;
}

const AppendedPart* AppendedData::firstUnknown() const {
    for (const auto& part : parts)
        if (part.kind == AppendedPart::Kind::Unknown)
            return &part;
    return nullptr;
}

std::optional<SymbolTable> readSymbolTable(const storage::InputFile& file,
                                           const pe::PeHeaders& headers) {
    SymbolTable table;
    table.pointerField = headers.peOffset + symbolPointerField;
    const auto fields = file.read(table.pointerField, 8);
    const pe::ByteReader reader(fields);
    const auto pointer = reader.u32le(0), count = reader.u32le(4);
    if (!pointer || !count || *pointer == 0)
        return std::nullopt;
    table.pointer = *pointer;
    table.count = *count;
    // Widened before multiplying, since a 32-bit count times 18 can exceed 32 bits.
    const std::uint64_t symbols = std::uint64_t{*count} * symbolSize;
    const std::uint64_t size = file.size();
    if (table.pointer >= size) {
        table.length = 0;
        return table;
    }
    // With the pointer at 1000, 10 symbols and a file of 1500 bytes, the symbols take 180. A
    // string table size of 40 read at 1180 gives 220 in all, while a size of 400 is cut to the 320
    // bytes left. Symbols that are themselves cut short have no string table after them.
    std::uint64_t length = std::min(symbols, size - table.pointer);
    if (length == symbols) {
        const auto strings = file.read(table.pointer + symbols, 4);
        if (const auto stringSize = pe::ByteReader(strings).u32le(0))
            length += std::min<std::uint64_t>(*stringSize, size - table.pointer - symbols);
    }
    table.length = length;
    return table;
}

AppendedData classifyAppended(const storage::InputFile& file, const pe::PeHeaders& headers,
                              std::uint64_t from) {
    AppendedData data;
    const std::uint64_t end = file.size();
    if (from >= end)
        return data;
    std::vector<AppendedPart> known;
    if (const auto symbols = readSymbolTable(file, headers);
        symbols && symbols->pointer >= from && symbols->length > 0)
        known.push_back({AppendedPart::Kind::SymbolTable, symbols->pointer, symbols->length, {}});
    if (headers.certificates && headers.certificates->size != 0 &&
        headers.certificates->rva >= from && headers.certificates->rva < end)
        known.push_back(
            {AppendedPart::Kind::Certificate,
             headers.certificates->rva,
             std::min<std::uint64_t>(headers.certificates->size, end - headers.certificates->rva),
             {}});
    if (auto installer = integrity::findNsisCheck(file);
        installer && installer->headerOffset >= from) {
        const std::uint64_t dataEnd = std::min(installer->dataEnd, end);
        known.push_back({AppendedPart::Kind::Installer,
                         installer->headerOffset,
                         dataEnd - installer->headerOffset,
                         {}});
        data.installer = *installer;
    }
    std::sort(known.begin(), known.end(),
              [](const AppendedPart& a, const AppendedPart& b) { return a.offset < b.offset; });
    std::uint64_t at = from;
    for (const auto& part : known) {
        if (part.offset > at)
            unknownStretches(file, at, part.offset, data.parts);
        data.parts.push_back(part);
        at = std::max(at, part.offset + part.length);
    }
    if (at < end)
        unknownStretches(file, at, end, data.parts);
    return data;
}

} // namespace orvistan::grow
