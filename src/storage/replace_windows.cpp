#include "storage/cancel.h"
#include "storage/replace.h"
#include "storage/replaceplatform.h"

#include "storage/tuning.h"
#include "storage/windowsfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <windows.h>

namespace orvistan::storage {
namespace {

namespace fs = std::filesystem;
using tuning::CopyMethod;

// Windows offers no clone a program may rely on, nor a copy between open handles: the bytes go
// through a buffer.
thread_local CopyMethod lastMethod = CopyMethod::ReadWrite;

class Failure {
public:
    explicit Failure(const fs::path& target) : m_target(target) {}
    [[noreturn]] void operator()(std::error_code reason) const {
        throw FileError(FileError::Operation::Write, m_target, reason);
    }
    [[noreturn]] void operator()(int error) const { (*this)({error, std::generic_category()}); }
    [[noreturn]] void last() const { (*this)(windows::lastReason()); }

private:
    const fs::path& m_target;
};

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid())
            ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The target as the replace will find it: its absolute wide name, its folder, and whether a
// file is there now.
struct Target {
    std::wstring name;
    std::wstring folder;
    bool exists = false;
    DWORD attributes = 0;
};

std::wstring folderOf(const std::wstring& name) {
    const auto slash = name.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring(L".") : name.substr(0, slash);
}

// The refusals, made before anything is written.
Target examine(const fs::path& target, const Failure& fail) {
    if (target.empty())
        fail(ENOENT);
    Target found{windows::longPath(target), {}, false};
    // \\.\NUL, \\.\COM1: replacing a device with a program would make no file at all.
    if (found.name.starts_with(L"\\\\.\\"))
        fail(FileError::notRegular());
    found.folder = folderOf(found.name);
    const DWORD attributes = ::GetFileAttributesW(found.name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            fail(windows::reason(error));
        const DWORD folder = ::GetFileAttributesW(found.folder.c_str());
        if (folder == INVALID_FILE_ATTRIBUTES)
            fail.last();
        if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
            fail(ENOTDIR);
        return found;
    }
    found.exists = true;
    found.attributes = attributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        fail(EISDIR);
    // The read-only attribute binds an administrator too, as a missing write bit does on Linux.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        fail(EACCES);
    // Opened for writing, shared with everyone, and closed at once: what the ACL or another
    // program's lock would refuse is refused here, before the temporary file is made.
    const Handle probe(::CreateFileW(found.name.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    if (!probe.valid())
        fail.last();
    if (::GetFileType(probe.get()) != FILE_TYPE_DISK)
        fail(FileError::notRegular());
    return found;
}

constexpr std::wstring_view temporaryPrefix = L".orvistan-";
constexpr std::size_t temporaryRandom = 10;

bool isTemporaryName(std::wstring_view name) {
    if (name.size() != temporaryPrefix.size() + temporaryRandom ||
        name.substr(0, temporaryPrefix.size()) != temporaryPrefix)
        return false;
    return std::all_of(name.begin() + temporaryPrefix.size(), name.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z');
    });
}

// A new file is marked for deletion until just before it lands, so only a kill in that last
// moment, or an old file a reader held open, leaves a temporary name behind. A writer holds its
// file open without sharing until then: a temporary file that can be opened alone is abandoned,
// and closing it with delete-on-close removes it.
void removeAbandoned(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + L"\\" + std::wstring(temporaryPrefix) + L"*";
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!isTemporaryName(found.cFileName) ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0)
            continue;
        const std::wstring name = folder + L"\\" + found.cFileName;
        const Handle abandoned(::CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

std::wstring temporaryName(const std::wstring& folder) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::wstring name = folder + L"\\" + std::wstring(temporaryPrefix);
    auto bits = generator();
    for (std::size_t i = 0; i < temporaryRandom; ++i, bits /= 36)
        name += digits[bits % 36];
    return name;
}

// An old file that cannot be removed now (a reader holds it without letting deleters in)
// is at least kept out of sight, under its temporary name.
void hideOld(const std::wstring& old) {
    const DWORD attributes = ::GetFileAttributesW(old.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        ::SetFileAttributesW(old.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

bool markDeleted(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

void writeAll(HANDLE handle, const std::uint8_t* bytes, std::size_t length, std::uint64_t offset,
              const Failure& fail) {
    while (length > 0) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const auto want = static_cast<DWORD>(std::min<std::size_t>(length, std::size_t{1} << 30));
        DWORD put = 0;
        if (!::WriteFile(handle, bytes, want, &put, &where))
            fail.last();
        if (put == 0)
            fail(ENOSPC);
        bytes += put;
        length -= put;
        offset += put;
    }
}

// The new file, hidden beside the target and marked for deletion from the start: the system
// removes it when the handle closes, so a failure, Ctrl+C or a kill leaves nothing behind. The
// mark is undone only just before the file takes the target's name.
class NewFile {
public:
    NewFile(const Target& target, const Failure& fail) : m_fail(fail) {
        removeAbandoned(target.folder);
        for (int attempt = 0; attempt < 32; ++attempt) {
            std::wstring name = temporaryName(target.folder);
            m_handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (m_handle != INVALID_HANDLE_VALUE) {
                m_name = std::move(name);
                if (!markDeleted(m_handle, true)) {
                    const auto why = windows::lastReason();
                    ::CloseHandle(m_handle);
                    m_handle = INVALID_HANDLE_VALUE;
                    ::DeleteFileW(m_name.c_str());
                    fail(why);
                }
                return;
            }
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                fail(windows::reason(error));
        }
        fail(EEXIST);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle); // still marked: the system removes it
        else if (!m_name.empty())
            ::DeleteFileW(m_name.c_str());
    }

    [[nodiscard]] HANDLE get() const { return m_handle; }

    // Puts the finished file in the target's place. ReplaceFileW keeps the old file's ACL,
    // attributes and alternate streams and lands even over a file a reader holds open (the
    // reader goes on reading the old bytes); a new target takes the name with a write-through
    // move, so the name is on disk when the call returns.
    void land(const Target& target) {
        // The temporary file's hidden mark goes; an existing target's own marks (hidden,
        // system, archive) come back, as not every ReplaceFileW carries them over.
        constexpr DWORD kept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = target.attributes & kept;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(m_handle, FileBasicInfo, &basic, sizeof basic))
            m_fail.last();
        if (!markDeleted(m_handle, false))
            m_fail.last();
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        bool landed = false;
        if (!target.exists) {
            landed =
                ::MoveFileExW(m_name.c_str(), target.name.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
            // One that appeared meanwhile is replaced as if it had been there.
            if (!landed && ::GetLastError() != ERROR_ALREADY_EXISTS &&
                ::GetLastError() != ERROR_FILE_EXISTS)
                m_fail.last();
        }
        if (landed) {
            m_name.clear();
            return;
        }
        // The old file leaves under a name of this program's, so that it can be removed even
        // while a reader (the original itself, when RESULT is ORIGINAL) holds it open: it goes
        // when the last handle closes. Left to itself, wine's ReplaceFileW keeps it as rf*.tmp.
        const std::wstring old = temporaryName(target.folder);
        if (!::ReplaceFileW(target.name.c_str(), m_name.c_str(), old.c_str(), 0, nullptr,
                            nullptr)) {
            const DWORD error = ::GetLastError();
            // Only the replacement's name was lost on the way: the target is the old file.
            if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
                ::MoveFileExW(old.c_str(), target.name.c_str(), MOVEFILE_REPLACE_EXISTING);
            m_fail(windows::reason(error));
        }
        m_name.clear();
        if (!::DeleteFileW(old.c_str()))
            hideOld(old);
    }

private:
    const Failure& m_fail;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    std::wstring m_name;
};

void copySource(const InputFile& source, HANDLE into, std::uint64_t length, const Failure& fail) {
    lastMethod = CopyMethod::ReadWrite;
    constexpr std::size_t slice = std::size_t{1} << 20;
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(slice, length)));
    for (std::uint64_t done = 0; done < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(slice, length - done));
        source.readInto(done, std::span(buffer).first(want));
        writeAll(into, buffer.data(), want, done, fail);
        done += want;
    }
}

} // namespace

void tuning::setFirstCopyMethod(CopyMethod) {}

CopyMethod tuning::lastCopyMethod() {
    return lastMethod;
}

void tuning::setNamedTemporary(bool) {}

ReplaceOutcome replacePatched(const fs::path& target, const InputFile* source, std::uint64_t length,
                              std::span<const PatchView> patches) {
    const Failure fail(target);
    const Target found = examine(target, fail);
    if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()))
        fail(EFBIG);
    if (source != nullptr && !source->exists())
        source = nullptr;

    NewFile file(found, fail);
    if (source != nullptr)
        copySource(*source, file.get(), std::min(source->size(), length), fail);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end))
        fail.last();
    for (const auto& patch : patches)
        writeAll(file.get(), patch.bytes.data(), patch.bytes.size(), patch.offset, fail);
    if (!::FlushFileBuffers(file.get()))
        fail.last();
    // The last moment a cancel can keep the old file: once landed the new one is whole.
    checkCancelled();
    file.land(found);
    noteLanded();
    return {};
}

void refuseTarget(const std::filesystem::path& target) {
    const Failure fail(target);
    (void)examine(target, fail);
}

} // namespace orvistan::storage
