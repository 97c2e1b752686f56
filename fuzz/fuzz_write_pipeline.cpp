// The whole command-line write on files in a temporary folder: a program and an icon file made of
// the input, both kinds, any label, with and without the checksum. Whatever it is given, the write
// either leaves no result or one that differs from the program only where it says it wrote.
#include "pe/iconkind.h"
#include "require.h"
#include "transplant/transplant.h"
#include "transplant/writeprogram.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvistan;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::uint8_t flags = data[0];
    const std::size_t split = (std::size_t{data[1]} << 8 | data[2]) % (size - 2);
    const std::uint8_t* program = data + 3;
    const std::size_t programSize = split;
    const std::uint8_t* icon = program + programSize;
    const std::size_t iconSize = size - 3 - programSize;

    const fs::path original = fuzzFolder() / "program.exe";
    const fs::path iconFile = fuzzFolder() / "icon.ico";
    const fs::path result = fuzzFolder() / "result.exe";
    putFile(original, program, programSize);
    putFile(iconFile, icon, iconSize);
    fs::remove(result);

    transplant::ProgramWrite request;
    request.original = original.string();
    request.result = result.string();
    if (flags & 1)
        request.icon32 = iconFile.string();
    if ((flags & 2) || !(flags & 1))
        request.icon16 = iconFile.string();
    const auto label =
        std::string(pe::lastOperationLabels[(flags >> 2) % pe::lastOperationLabels.size()]);
    request.labels = {label, label};
    request.fixChecksum = (flags & 0x20) != 0;

    const auto outcome = transplant::writeProgram(request);
    if (!outcome.succeeded()) {
        require(!fs::exists(result)); // a refused or failed write leaves nothing behind
        return 0;
    }
    const auto& written = *outcome.written;
    const auto bytes = getFile(result);
    // The images go in kind order, 32x32 first; each covers its block's length.
    std::vector<std::size_t> lengths;
    if (request.icon32)
        lengths.push_back(pe::icoLength32);
    if (request.icon16)
        lengths.push_back(pe::icoLength16);
    require(written.offsets.size() == lengths.size());
    std::size_t expected = programSize;
    std::vector<bool> changed(programSize, false);
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        const auto offset = static_cast<std::size_t>(written.offsets[k]);
        expected = std::max(expected, offset + lengths[k]);
        for (std::size_t i = offset; i < offset + lengths[k] && i < programSize; ++i)
            changed[i] = true;
    }
    // The result is the program's length, or just long enough for its image.
    require(bytes.size() == expected);
    const bool integrityChanged =
        written.integrity.nsisCrcRecomputed || written.integrity.peChecksum.has_value();
    if (!integrityChanged) {
        for (std::size_t i = 0; i < programSize; ++i)
            require(changed[i] || bytes[i] == program[i]); // nothing changes outside the images
    }
    return 0;
}
