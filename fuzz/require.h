#pragma once

// A property every input must keep; breaking it stops the fuzzer with the input that did.
inline void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

#include "storage/inputfile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

// A folder of this process's own for the files a target writes and reads back.
inline const std::filesystem::path& fuzzFolder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("orvistan-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

inline void putFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::vector<std::uint8_t> getFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The input written to a file of this process's own folder and opened, as the commands open the
// programs they read.
inline orvistan::storage::InputFile inputFile(const std::string& name, const std::uint8_t* data,
                                              std::size_t size) {
    const auto path = fuzzFolder() / name;
    putFile(path, data, size);
    return orvistan::storage::InputFile::open(path);
}
