#pragma once

#include "pe/bytesource.h"
#include "pe/peresult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvistan::pe {

// One row of the section table, with its fields as stored.
struct Section {
    std::string name;                 // up to 8 bytes, trailing NULs dropped
    std::uint32_t virtualAddress = 0; // RVA of the section in memory
    std::uint32_t virtualSize = 0;    // bytes in memory (0 in some linkers' output: use rawSize)
    std::uint32_t rawOffset = 0;      // PointerToRawData: file offset of its bytes
    std::uint32_t rawSize = 0;        // SizeOfRawData: bytes stored in the file
    std::uint32_t characteristics = 0;
};

// An optional-header data directory entry (RVA and size; the certificate table's is a file offset).
struct DataDirectory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
};

// What a program's headers say, enough to find its resources and to check or rewrite its checksum.
struct PeHeaders {
    bool pe32Plus = false;             // optional-header magic 0x20b rather than 0x10b
    std::uint64_t peOffset = 0;        // file offset of "PE\0\0" (e_lfanew)
    std::uint16_t machine = 0;         // COFF Machine
    std::uint16_t characteristics = 0; // COFF Characteristics (0x2000: a DLL)
    std::uint16_t subsystem = 0;
    std::uint32_t fileAlignment = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint64_t checkSumOffset = 0; // file offset of the optional header's CheckSum field
    std::uint32_t checkSum = 0;       // its stored value
    std::uint64_t sectionTableOffset = 0;
    std::vector<Section> sections; // in table order
    std::uint64_t endOfSections =
        0; // end of the furthest section bytes (or headers): appended data starts here
    bool sectionsAscending = true;      // each section starts at or after the previous one's end
    std::uint32_t lowestSectionRva = 0; // where the headers' mapping ends at the latest
    std::optional<DataDirectory> resources;    // absent when the program has no resource directory
    std::optional<DataDirectory> certificates; // the certificate table, as a file offset and size

    [[nodiscard]] bool isDll() const { return (characteristics & 0x2000) != 0; }
};

// Reads the DOS, COFF and optional headers and the section table; nothing else.
[[nodiscard]] PeResult<PeHeaders> readPeHeaders(ByteSource& source);

// The file offset of the len bytes at rva when they all lie in one section's stored bytes (or in
// the headers); nullopt when any of them exists only in memory or nowhere.
[[nodiscard]] std::optional<std::uint64_t> rvaToFileOffset(const PeHeaders& headers,
                                                           std::uint32_t rva, std::uint32_t len);

} // namespace orvistan::pe
