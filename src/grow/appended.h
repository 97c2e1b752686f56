#pragma once

#include "grow/grow.h"
#include "integrity/integrity.h"
#include "pe/peheaders.h"
#include "storage/inputfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What lies after a program's sections: the COFF symbol and string tables a GNU linker leaves,
// a certificate table, an installer's data, and anything else, named by its first bytes.
namespace orvistan::grow {

struct SymbolTable {
    std::uint64_t pointerField = 0; // file offset of PointerToSymbolTable
    std::uint32_t pointer = 0;
    std::uint32_t count = 0;
    std::uint64_t length = 0; // the symbols and the string table after them, within the file
};

// The COFF symbol table the header points at; nullopt when the pointer is 0. Throws FileError.
[[nodiscard]] std::optional<SymbolTable> readSymbolTable(const storage::InputFile& file,
                                                         const pe::PeHeaders& headers);

struct AppendedData {
    std::vector<AppendedPart> parts; // in file order
    std::optional<integrity::NsisCheck> installer;
    [[nodiscard]] bool hasUnknown() const;
    [[nodiscard]] const AppendedPart* firstUnknown() const;
};

// Every piece of [from, file end): the known ones by what points at them, and each stretch
// that holds anything but zeros otherwise as Unknown, named by its first bytes. Throws FileError.
[[nodiscard]] AppendedData classifyAppended(const storage::InputFile& file,
                                            const pe::PeHeaders& headers, std::uint64_t from);

} // namespace orvistan::grow
