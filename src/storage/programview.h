#pragma once

#include "storage/inputfile.h"
#include "storage/replace.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvistan::storage {

// A program as it will read once some patches are applied (and its length changed), without
// writing anything: a command that makes several changes searches for the later ones in what the
// earlier ones leave, exactly as if each had been written in turn, and the integrity checks sum
// the bytes the result will hold. A missing file reads as empty.
class ProgramView {
public:
    explicit ProgramView(const InputFile& file) : m_file(file), m_length(file.size()) {}
    // The file cut or extended (with zeros) to length.
    ProgramView(const InputFile& file, std::uint64_t length) : m_file(file), m_length(length) {}

    [[nodiscard]] const InputFile& file() const { return m_file; }
    [[nodiscard]] std::uint64_t size() const { return m_length; }
    [[nodiscard]] const std::vector<Patch>& patches() const { return m_patches; }

    // Puts bytes at offset, growing the view (with zeros) when they run past its end.
    void apply(Patch patch);

    // The bytes of [offset, offset + length), cut at size(). Throws FileError.
    [[nodiscard]] std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t length) const;

    // Offsets from 0 of the first or last occurrence of needle, byte-exact.
    [[nodiscard]] std::optional<std::uint64_t>
    findFirst(std::span<const std::uint8_t> needle) const;
    [[nodiscard]] std::optional<std::uint64_t> findLast(std::span<const std::uint8_t> needle) const;

private:
    [[nodiscard]] std::optional<std::uint64_t> find(std::span<const std::uint8_t> needle,
                                                    bool forward) const;

    const InputFile& m_file;
    std::uint64_t m_length;
    std::vector<Patch> m_patches;
};

} // namespace orvistan::storage
