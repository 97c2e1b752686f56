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
#include <string>
#include <unistd.h>

// The input written to a file of this process's own folder and opened, as the commands open the
// programs they read.
inline orvistan::storage::InputFile inputFile(const std::string& name, const std::uint8_t* data,
                                              std::size_t size) {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("orvistan-fuzz-input-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    const auto path = folder / name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    return orvistan::storage::InputFile::open(path);
}
