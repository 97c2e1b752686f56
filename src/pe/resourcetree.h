#pragma once

#include "pe/bytesource.h"
#include "pe/peheaders.h"
#include "pe/peresult.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvistan::pe {

// Resource types used here (winuser.h numbers).
inline constexpr std::uint32_t rtIcon = 3;
inline constexpr std::uint32_t rtRcData = 10;
inline constexpr std::uint32_t rtGroupIcon = 14;

// A resource directory key: a number, or a name stored as UTF-16 (kept here as UTF-8).
struct ResourceName {
    bool isNumber = true;
    std::uint32_t number = 0; // when isNumber
    std::string name;         // when not isNumber

    // The name itself, or "#" and the number, as resource scripts write them.
    [[nodiscard]] std::string text() const;
    bool operator==(const ResourceName&) const = default;
};

// One leaf of the three-level tree (type, name, language) and where its bytes are.
struct ResourceEntry {
    ResourceName type;
    ResourceName name;
    std::uint32_t language = 0;
    std::uint32_t dataRva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    std::uint64_t entryOffset = 0; // file offset of the 16-byte data entry itself
    std::optional<std::uint64_t>
        fileOffset; // file offset of the data; nullopt when not in the file
};

// The resource leaves in the directory's own order: per level, the named entries as stored, then
// the numbered ones. `types`, when not empty, limits the walk to those numbered types (the other
// types' subtrees are not read, so their damage goes unnoticed). A program without a resource
// directory has no entries; a damaged tree (outside the file, a loop, too deep, too many entries)
// is an error as a whole.
[[nodiscard]] PeResult<std::vector<ResourceEntry>>
readResources(ByteSource& source, const PeHeaders& headers,
              const std::set<std::uint32_t>& types = {});

} // namespace orvistan::pe
