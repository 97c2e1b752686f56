#pragma once

#include "pe/bytesource.h"
#include "storage/inputfile.h"

#include <cstdint>
#include <span>
#include <vector>

namespace orvistan::pe {

// An opened file as the PE reader sees it: it fetches only the ranges it needs, from the one
// snapshot the command works on, however large the file is. Reads that fail throw FileError.
class InputFileSource final : public ByteSource {
public:
    explicit InputFileSource(const storage::InputFile& file) : m_file(file) {}
    [[nodiscard]] std::uint64_t size() const override { return m_file.size(); }

protected:
    bool readAt(std::uint64_t at, std::span<std::uint8_t> out) override;

private:
    const storage::InputFile& m_file;
    // The last windows read: a resource tree is read a few bytes at a time, going back and forth
    // between its directories, data entries and names, and a system DLL's holds thousands of
    // entries, so small reads are served from a few larger reads around them.
    struct Window {
        std::uint64_t at = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t used = 0; // when it last served a read
    };
    std::vector<Window> m_windows;
    std::uint64_t m_reads = 0;
};

} // namespace orvistan::pe
