#pragma once

#include "storage/bytestring.h"
#include "storage/inputfile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace orvistan::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device seed;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_path = base / ("orvistan-test-" + std::to_string(seed()));
            if (std::filesystem::create_directory(m_path))
                break;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::filesystem::path& path, const ByteString& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline ByteString readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    ByteString bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// Bytes in a file of their own in a fresh folder, held open as a command holds a program; it
// stands for the opened file wherever one is asked for.
class OpenFile {
public:
    explicit OpenFile(const ByteString& bytes) {
        writeFile(path(), bytes);
        m_file.emplace(storage::InputFile::open(path()));
    }
    [[nodiscard]] std::filesystem::path path() const { return m_dir / "file"; }
    [[nodiscard]] const storage::InputFile& file() const { return *m_file; }
    operator const storage::InputFile&() const { return *m_file; }

private:
    TempDir m_dir;
    std::optional<storage::InputFile> m_file;
};

} // namespace orvistan::test
