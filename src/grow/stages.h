#pragma once

#include "grow/grow.h"
#include "pe/bytereader.h"
#include "pe/bytewriter.h"
#include "pe/directorywriter.h"
#include "pe/peheaders.h"
#include "pe/resourcetree.h"
#include "storage/inputfile.h"
#include "storage/replace.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The stages of grow::plan that live in files of their own: where the new tree goes and how far
// the file grows (placing.cpp), and the header fields that follow (patching.cpp). Sizing and
// building stay apart from writing, so each stage takes what the ones before it decided and
// hands on its own result.
namespace orvistan::grow {

// Why a stage ends the plan, and what the message names.
struct Refused {
    Refused(Refusal why, std::string what = {}) : refusal(why), detail(std::move(what)) {}

    Refusal refusal;
    std::string detail;
};

// What a stage hands on to the next, or the refusal that ends the plan there.
template <class T> class [[nodiscard]] Staged {
public:
    Staged(T value) : m_state(std::move(value)) {}
    Staged(Refused refused) : m_state(std::move(refused)) {}

    explicit operator bool() const { return std::holds_alternative<T>(m_state); }
    T& operator*() { return std::get<T>(m_state); }
    const T& operator*() const { return std::get<T>(m_state); }
    T* operator->() { return &std::get<T>(m_state); }
    const T* operator->() const { return &std::get<T>(m_state); }
    [[nodiscard]] const Refused& refused() const { return std::get<Refused>(m_state); }

private:
    std::variant<T, Refused> m_state;
};

// A 32-bit little-endian field at `at`, as the headers store their sizes and offsets.
[[nodiscard]] inline storage::Patch field32(std::uint64_t at, std::uint32_t value) {
    storage::Patch patch{at, {}};
    pe::append32le(patch.bytes, value);
    return patch;
}

// The data directories grow reads or rewrites, by their index in the optional header's table.
inline constexpr std::uint32_t resourceDirectory = 2;
inline constexpr std::uint32_t certificateDirectory = 4;
inline constexpr std::uint32_t debugDirectory = 6;

[[nodiscard]] inline bool isType(const pe::ResourceEntry& entry, std::uint32_t type) {
    return entry.type.isNumber && entry.type.number == type;
}

// A group's directory lists at most 65,535 images, so no more of it is ever read.
inline constexpr std::size_t largestGroup = pe::directoryHeaderSize + pe::groupEntrySize * 0xffff;

// The ids a group's directory names, or none when it is too short to be one.
[[nodiscard]] inline std::vector<std::uint32_t> groupImageIds(std::span<const std::uint8_t> bytes) {
    const pe::ByteReader reader(bytes);
    const auto count = reader.u16le(4);
    std::vector<std::uint32_t> ids;
    if (!count)
        return ids;
    for (std::size_t i = 0; i < *count; ++i)
        if (const auto id = reader.u16le(pe::directoryHeaderSize + i * pe::groupEntrySize +
                                         pe::entryFieldsSize))
            ids.push_back(*id);
    return ids;
}

// Where the optional header and its data directories lie, and how many the header holds.
struct Directories {
    std::uint64_t optional = 0; // file offset of the optional header
    std::uint64_t table = 0;    // of its first data directory
    std::uint64_t count = 0;    // those the count gives that fit before the section table

    [[nodiscard]] std::uint64_t entry(std::uint32_t index) const { return table + 8 * index; }
};

// Where the new tree goes: at the end of the resource section when it is the last one in the
// file and in memory (in place), else in a section of its own after every other.
struct Placing {
    std::optional<std::size_t> resourceSection; // the section the resource directory lies in
    bool inPlace = false;
    std::uint64_t sectionOffset = 0; // the grown or new section's file offset
    std::uint64_t sectionRva = 0;    // and its address
    std::uint64_t treeRva = 0;       // where the new tree starts in memory
    std::uint64_t contentOffset = 0; // and in the file
    std::uint32_t oldRaw = 0;        // the grown section's stored bytes before (0: a new one)
};

[[nodiscard]] Placing placeTree(const pe::PeHeaders& headers);

// What becomes of one resource's data in the grown file.
enum class DataPlace {
    InHome,         // it stays in the resource section that grows in place
    InOtherSection, // it lies in another section and keeps its address there
    AcrossSections, // it starts in one section and runs into the next: nothing can keep it
    Copied,         // it is copied in with the new tree
};

[[nodiscard]] DataPlace dataPlace(const pe::PeHeaders& headers, const Placing& placing,
                                  const pe::ResourceEntry& entry);

// How large the grown section is and how far the data after the sections moves.
struct Sizes {
    std::uint64_t used = 0;       // the section's bytes up to the new tree's end
    std::uint64_t newRaw = 0;     // its stored size after
    std::uint64_t newVirtual = 0; // its size in memory after
    std::uint64_t shift = 0;      // how far everything after the sections moves
    std::uint64_t tailOffset = 0; // where that starts in the original: the end of the sections
    std::uint64_t oldLength = 0;
    std::uint64_t newLength = 0;

    // Where a file offset of the original lies in the grown file.
    [[nodiscard]] std::uint64_t moved(std::uint64_t offset) const {
        return offset >= tailOffset ? offset + shift : offset;
    }
};

// The growth a tree of treeSize bytes needs, the data after the sections moving by whole steps
// of quantum; TooLarge past what the format's 32-bit fields or one growth may take.
[[nodiscard]] Staged<Sizes> sizeGrowth(const pe::PeHeaders& headers, const Placing& placing,
                                       std::uint64_t treeSize, std::uint64_t quantum,
                                       std::uint64_t originalSize);

// The header fields that follow the growth, and what they say of it.
struct HeaderPatches {
    std::vector<storage::Patch> patches;
    Placement placement = Placement::InPlace;
    std::string section;
    std::string renamedFrom;
    std::string renamedTo;
    bool symbolTableMoves = false;
    bool certificateMoves = false;
};

// The size of the image, of the initialized data and of the resource directory, the grown or new
// section's row, and the pointers into the data after the sections; NoRoomForSection or
// SectionOverHeaders when they cannot be written safely. Throws FileError.
[[nodiscard]] Staged<HeaderPatches> patchHeaders(const storage::InputFile& original,
                                                 const pe::PeHeaders& headers,
                                                 const Directories& directories,
                                                 const Placing& placing, const Sizes& sizes,
                                                 std::uint64_t treeSize);

} // namespace orvistan::grow
