#include "pe/bytesource.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace orvistan::pe {

std::optional<std::vector<std::uint8_t>> ByteSource::fetch(std::uint64_t at, std::uint64_t len) {
    const std::uint64_t total = size();
    if (at > total || len > total - at || len > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(len));
    if (len != 0 && !readAt(at, out))
        return std::nullopt;
    return out;
}

bool MemorySource::readAt(std::uint64_t at, std::span<std::uint8_t> out) {
    const auto from = m_bytes.subspan(static_cast<std::size_t>(at), out.size());
    std::copy(from.begin(), from.end(), out.begin());
    return true;
}

std::unique_ptr<FileSource> FileSource::open(const std::filesystem::path& path,
                                             std::error_code& error) {
    error.clear();
    std::filesystem::directory_entry entry(path, error);
    if (error)
        return nullptr;
    if (entry.is_directory(error)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return nullptr;
    }
    const auto size = entry.file_size(error);
    if (error)
        return nullptr;
    errno = 0;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(std::move(stream), size));
}

bool FileSource::readAt(std::uint64_t at, std::span<std::uint8_t> out) {
    if (at > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
        return false;
    m_stream.clear();
    m_stream.seekg(static_cast<std::streamoff>(at));
    // Position and length were checked against the size; a short read means the file shrank.
    m_stream.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<std::size_t>(m_stream.gcount()) == out.size();
}

} // namespace orvistan::pe
