// A program made of the input grown with a new icon group (or its group #1 replaced), with and
// without moving appended data. Whatever the program, a planned growth lands a file of the
// planned length that the check of grown results accepts whole.
#include "grow/grow.h"
#include "grow/grownreport.h"
#include "pe/bytewriter.h"
#include "require.h"
#include "storage/inputfile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace orvistan;

// A 32-bit icon bitmap of side x side pixels: header, colours, mask.
grow::NewImage image(std::uint32_t side) {
    const std::size_t maskRow = (side + 31) / 32 * 4;
    ByteString bytes(40 + std::size_t{side} * side * 4 + maskRow * side, 0x7f);
    pe::put32le(bytes, 0, 40);
    pe::put32le(bytes, 4, side);
    pe::put32le(bytes, 8, side * 2);
    pe::put32le(bytes, 12, 0x00200001); // one plane, 32 bits
    for (std::size_t i = 16; i < 40; ++i)
        bytes[i] = 0;
    return {side, side, 32, bytes};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input is the program, so seeds are programs as they are; its length chooses
    // the request.
    const std::size_t flags = size % 4;
    const fs::path original = fuzzFolder() / "program.exe";
    const fs::path result = fuzzFolder() / "result.exe";
    {
        std::ofstream out(original, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fs::remove(result);

    grow::Request request;
    if ((flags & 1) != 0)
        request.group = pe::ResourceName{true, 1, {}};
    request.moveAppendedData = (flags & 2) != 0;
    request.images = {image(16), image(32)};
    try {
        const auto input = storage::InputFile::open(original);
        const auto plan = grow::plan(input, request);
        if (!plan.ok())
            return 0;
        (void)grow::write(input, plan, result);
        const auto output = storage::InputFile::open(result);
        require(output.size() == plan.layout.newLength);
        const auto report = grow::checkGrown(input, output);
        require(report.has_value());
        require(report->ok());
    } catch (const FileError&) {
    }
    return 0;
}
