#include "storage/cancel.h"
#include "storage/inputfile.h"
#include "storage/inputfileplatform.h"
#include "storage/windowsfile.h"

#include <algorithm>
#include <cerrno>
#include <windows.h>

namespace orvistan::storage {
namespace {

[[noreturn]] void failRead(const std::filesystem::path& path, std::error_code reason) {
    throw FileError(FileError::Operation::Read, path, reason);
}

bool missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

std::optional<std::uint64_t> addressSpaceLimit() {
    return std::nullopt;
}

InputFile InputFile::open(const std::filesystem::path& path) {
    const std::wstring name = windows::longPath(path);
    // Writers and deleters are let in, so RESULT may be ORIGINAL: the replace lands over the
    // name while this handle keeps reading the bytes that were searched. Backup semantics open a
    // folder too, only so that it is refused by name.
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        failRead(path, windows::lastReason());
    InputFile file(path, handle, 0);
    // Consoles, pipes and devices (NUL, COM1) are no files: reading one could wait for ever.
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        failRead(path, FileError::notRegular());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        failRead(path, windows::lastReason());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        failRead(path, {EISDIR, std::generic_category()});
    file.m_size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return file;
}

InputFile InputFile::openOrEmpty(const std::filesystem::path& path) {
    const std::wstring name = windows::longPath(path);
    // The attributes are the name's own: a link that points nowhere still has them, and is
    // refused by the open, as it names a file that is not there.
    if (::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES && missing(::GetLastError()))
        return InputFile(path, none, 0);
    return open(path);
}

void InputFile::close(Native fd) {
    ::CloseHandle(fd);
}

void InputFile::readInto(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (into.empty())
        return;
    if (offset > m_size || into.size() > m_size - offset || m_fd == none)
        failRead(m_path, FileError::cutShort());
    // Every pass over a program reads through here a slice at a time.
    checkCancelled(into.size());
    std::size_t filled = 0;
    while (filled < into.size()) {
        // Each read names its offset, so threads share the handle without a file pointer.
        const std::uint64_t at = offset + filled;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto want =
            static_cast<DWORD>(std::min<std::size_t>(into.size() - filled, std::size_t{1} << 30));
        DWORD got = 0;
        if (!::ReadFile(m_fd, into.data() + filled, want, &got, &where)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_HANDLE_EOF)
                failRead(m_path, windows::reason(error));
            got = 0;
        }
        // Shorter than when it was opened: offsets found so far may no longer mean anything.
        if (got == 0)
            failRead(m_path, FileError::cutShort());
        filled += got;
    }
}

} // namespace orvistan::storage
