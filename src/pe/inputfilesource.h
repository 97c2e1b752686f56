#pragma once

#include "pe/bytesource.h"
#include "storage/inputfile.h"

#include <cstdint>
#include <span>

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
};

} // namespace orvistan::pe
