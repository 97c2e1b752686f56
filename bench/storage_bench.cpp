// What a 32x32 write costs once it reads and writes through the storage core: open the program,
// find the first or last 16-colour 32x32 image header in slices, and land one 744-byte block in
// one replace. The shell bench times it against cp + sync.
//   orvistan_bench_storage PROGRAM RESULT first|last
#include "storage/inputfile.h"
#include "storage/replace.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

constexpr std::array<std::uint8_t, 20> signature{0x28, 0, 0, 0, 0x20, 0, 0, 0, 0x40, 0,
                                                 0,    0, 1, 0, 4,    0, 0, 0, 0,    0};
constexpr std::size_t blockLength = 744;

} // namespace

int main(int argc, char** argv) {
    using namespace orvistan;
    if (argc != 4 || (std::strcmp(argv[3], "first") != 0 && std::strcmp(argv[3], "last") != 0)) {
        std::cerr << "usage: orvistan_bench_storage PROGRAM RESULT first|last\n";
        return 2;
    }
    try {
        const auto program = storage::InputFile::open(argv[1]);
        const bool first = std::strcmp(argv[3], "first") == 0;
        const auto at = first ? program.findFirst(signature) : program.findLast(signature);
        if (!at) {
            std::cerr << "no 32x32 image block in " << argv[1] << '\n';
            return 1;
        }
        storage::Patch block{*at, std::vector<std::uint8_t>(blockLength, 0x77)};
        std::copy(signature.begin(), signature.end(), block.bytes.begin());
        const std::uint64_t length = std::max<std::uint64_t>(program.size(), *at + blockLength);
        const auto outcome = storage::replaceFile({&program, argv[2], length, {block}});
        for (const auto& note : outcome.notes)
            std::cerr << note << '\n';
    } catch (const FileError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
