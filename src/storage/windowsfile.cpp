#include "storage/windowsfile.h"

#include <cerrno>
#include <vector>
#include <windows.h>

namespace orvistan::storage::windows {

std::wstring longPath(const std::filesystem::path& path) {
    const std::wstring given = path.native();
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\"))
        return given;
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()),
                                           full.data(), nullptr);
        if (n == 0)
            return given; // the open that follows says why
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    std::wstring absolute(full.begin(), full.end());
    if (absolute.starts_with(L"\\\\?\\") || absolute.starts_with(L"\\\\.\\"))
        return absolute; // a reserved device name (NUL, CON) comes back as \\.\NUL
    if (absolute.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

std::error_code reason(unsigned long error) {
    int code = 0;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
        code = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        code = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        code = EEXIST;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        code = ENOSPC;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        code = ENAMETOOLONG;
        break;
    case ERROR_DIRECTORY:
        code = ENOTDIR;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        code = ENOMEM;
        break;
    case ERROR_WRITE_PROTECT:
        code = EROFS;
        break;
    default:
        return {static_cast<int>(error), std::system_category()};
    }
    return {code, std::generic_category()};
}

std::error_code lastReason() {
    return reason(::GetLastError());
}

} // namespace orvistan::storage::windows
