#include "decode/launch.h"

#include "decode/drawprotocol.h"
#include "decode/picturelimits.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <system_error>

// The drawing process on Windows: its standard handles are three pipes and it inherits nothing
// else (the handle list of its start-up attributes), the picture is a section it may only read,
// and a Job Object bounds its memory, its processor time and its processes before it runs a
// single instruction (it starts suspended). Closing the job's last handle kills it, so a command
// that dies takes its drawing process along.
namespace orvistan::decode {

struct Child::Pending {
    OVERLAPPED overlapped{};
    bool inFlight = false;
    char buffer[4096];
    Pending() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (overlapped.hEvent)
            ::CloseHandle(overlapped.hEvent);
    }
};

namespace {

constexpr std::size_t keptRemarks = 4096;
constexpr DWORD pipeBuffer = 64 * 1024;
// Processor time in the units of the job's limits (100 ns).
constexpr LONGLONG ticksPerSecond = 10'000'000;

std::string systemReason(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

void closeHandle(void*& handle) {
    if (handle && handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    handle = nullptr;
}

DWORD remainingMs(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

// A pipe whose command end reads with overlapped I/O, so that each wait has a deadline; the
// child's end is inheritable and written by it as a plain handle. Anonymous pipes cannot
// overlap, so it is a named one, refused to any other client and to the network.
bool overlappedPipe(HANDLE& commandEnd, HANDLE& childEnd) {
    static std::atomic<unsigned> made{0};
    const std::wstring name = L"\\\\.\\pipe\\orvistan-draw-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(made++) + L"-" + std::to_wstring(::GetTickCount64());
    commandEnd = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, pipeBuffer,
        pipeBuffer, 0, nullptr);
    if (commandEnd == INVALID_HANDLE_VALUE) {
        commandEnd = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    childEnd = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (childEnd == INVALID_HANDLE_VALUE) {
        childEnd = nullptr;
        return false;
    }
    return true;
}

// The picture as a section of the paging file: its length (u64, little-endian), then its
// bytes. The child gets a handle that may only map it for reading.
HANDLE pictureSection(std::span<const std::uint8_t> picture) {
    const std::uint64_t size = picture.size() + 8;
    HANDLE section =
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                             static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
    if (!section)
        return nullptr;
    void* view = ::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        ::CloseHandle(section);
        return nullptr;
    }
    auto* bytes = static_cast<std::uint8_t*>(view);
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::uint64_t{picture.size()} >> (8 * i));
    if (!picture.empty())
        std::memcpy(bytes + 8, picture.data(), picture.size());
    ::UnmapViewOfFile(view);
    HANDLE readOnly = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    const BOOL duplicated =
        ::DuplicateHandle(self, section, self, &readOnly, FILE_MAP_READ, TRUE, 0);
    ::CloseHandle(section);
    return duplicated ? readOnly : nullptr;
}

HANDLE boundingJob() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME |
        JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
        JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
        LONGLONG{limits::drawCpuSeconds} * ticksPerSecond;
    // It may not start another program: the job holds this one process.
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(limits::drawMemory);
    // Nor reach the desktop: windows, the clipboard, other processes' user handles.
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS |
                             JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    // Kept where the system has no such limits to set (wine): the memory and time limits above
    // are what matters.
    ::SetInformationJobObject(job, JobObjectBasicUIRestrictions, &ui, sizeof ui);
    return job;
}

// Starts a read into pending's buffer; false when the pipe has ended.
bool startRead(HANDLE pipe, Child::Pending& pending, char* into, DWORD length) {
    ::ResetEvent(pending.overlapped.hEvent);
    if (::ReadFile(pipe, into, length, nullptr, &pending.overlapped) ||
        ::GetLastError() == ERROR_IO_PENDING) {
        pending.inFlight = true;
        return true;
    }
    return false;
}

// How much the read in flight brought, once its event is set; -1 when the pipe ended.
long long completeRead(HANDLE pipe, Child::Pending& pending) {
    DWORD got = 0;
    pending.inFlight = false;
    if (!::GetOverlappedResult(pipe, &pending.overlapped, &got, TRUE) || got == 0)
        return -1;
    return got;
}

void cancelRead(HANDLE pipe, Child::Pending& pending) {
    if (!pending.inFlight)
        return;
    ::CancelIoEx(pipe, &pending.overlapped);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe, &pending.overlapped, &ignored, TRUE);
    pending.inFlight = false;
}

} // namespace

std::unique_ptr<Child> Child::start(const std::filesystem::path& program,
                                    std::span<const std::uint8_t> picture, std::string& failure) {
    std::unique_ptr<Child> child(new Child);
    child->m_replyRead = std::make_unique<Pending>();
    child->m_remarksRead = std::make_unique<Pending>();
    HANDLE requestsChild = nullptr, repliesChild = nullptr, remarksChild = nullptr;
    HANDLE section = nullptr;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    std::vector<std::uint8_t> attributeBytes;
    const auto fail = [&](DWORD error) {
        for (void** handle : {&requestsChild, &repliesChild, &remarksChild, &section})
            closeHandle(*handle);
        if (attributes)
            ::DeleteProcThreadAttributeList(attributes);
        failure = systemReason(error);
        return nullptr;
    };
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE requestsCommand = nullptr;
    if (!::CreatePipe(&requestsChild, &requestsCommand, &inherited, pipeBuffer))
        return fail(::GetLastError());
    child->m_requests = requestsCommand;
    if (!::SetHandleInformation(requestsCommand, HANDLE_FLAG_INHERIT, 0))
        return fail(::GetLastError());
    HANDLE replies = nullptr, remarks = nullptr;
    if (!overlappedPipe(replies, repliesChild)) {
        child->m_replies = replies;
        return fail(::GetLastError());
    }
    child->m_replies = replies;
    if (!overlappedPipe(remarks, remarksChild)) {
        child->m_remarks = remarks;
        return fail(::GetLastError());
    }
    child->m_remarks = remarks;
    if (!(section = pictureSection(picture)))
        return fail(::GetLastError());
    if (!(child->m_job = boundingJob()))
        return fail(::GetLastError());

    // Only these four handles reach the child, whatever else the command holds as inheritable.
    HANDLE handed[] = {requestsChild, repliesChild, remarksChild, section};
    SIZE_T attributeSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    attributeBytes.resize(attributeSize);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) {
        attributes = nullptr;
        return fail(::GetLastError());
    }
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                     sizeof handed, nullptr, nullptr))
        return fail(::GetLastError());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = requestsChild;
    startup.StartupInfo.hStdOutput = repliesChild;
    startup.StartupInfo.hStdError = remarksChild;
    startup.lpAttributeList = attributes;
    // Its one argument is the section's handle, which it inherits under the same value.
    std::wstring commandLine =
        L"orvistan-draw " +
        std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(section)));
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &startup.StartupInfo, &started))
        return fail(::GetLastError());
    child->m_process = started.hProcess;
    // The limits land before the child runs.
    if (!::AssignProcessToJobObject(child->m_job, started.hProcess) ||
        ::ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(started.hProcess, 1);
        ::WaitForSingleObject(started.hProcess, INFINITE);
        ::CloseHandle(started.hThread);
        closeHandle(child->m_process);
        return fail(error);
    }
    ::CloseHandle(started.hThread);
    ::DeleteProcThreadAttributeList(attributes);
    for (void** handle : {&requestsChild, &repliesChild, &remarksChild, &section})
        closeHandle(*handle);
    return child;
}

Child::~Child() {
    if (!m_finished)
        finish(std::chrono::steady_clock::now());
    cancelRead(m_replies, *m_replyRead);
    cancelRead(m_remarks, *m_remarksRead);
    closeHandle(m_requests);
    closeHandle(m_replies);
    closeHandle(m_remarks);
    closeHandle(m_process);
    closeHandle(m_job);
}

bool Child::send(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!::WriteFile(m_requests, bytes.data() + done, length, &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

void Child::drainRemarks() {
    if (!m_remarks)
        return;
    const long long got = completeRead(m_remarks, *m_remarksRead);
    if (got < 0) {
        closeHandle(m_remarks);
        return;
    }
    const std::size_t room = keptRemarks - std::min(keptRemarks, m_remarksKept.size());
    m_remarksKept.append(m_remarksRead->buffer, std::min(room, static_cast<std::size_t>(got)));
}

Child::Received Child::receive(std::span<std::uint8_t> out, Deadline deadline) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (!m_replies)
            return Received::Ended;
        if (!m_replyRead->inFlight) {
            const DWORD length =
                static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1 << 20));
            if (!startRead(m_replies, *m_replyRead, reinterpret_cast<char*>(out.data() + done),
                           length))
                return Received::Ended;
        }
        if (m_remarks && !m_remarksRead->inFlight &&
            !startRead(m_remarks, *m_remarksRead, m_remarksRead->buffer,
                       sizeof m_remarksRead->buffer))
            closeHandle(m_remarks);
        HANDLE events[2] = {m_replyRead->overlapped.hEvent, m_remarksRead->overlapped.hEvent};
        const DWORD ready =
            ::WaitForMultipleObjects(m_remarks ? 2 : 1, events, FALSE, remainingMs(deadline));
        if (ready == WAIT_OBJECT_0 + 1) {
            drainRemarks();
            continue;
        }
        if (ready != WAIT_OBJECT_0) {
            // The read in flight points into out, which the caller may drop.
            cancelRead(m_replies, *m_replyRead);
            return ready == WAIT_TIMEOUT ? Received::TimedOut : Received::Ended;
        }
        const long long got = completeRead(m_replies, *m_replyRead);
        if (got < 0)
            return Received::Ended;
        done += static_cast<std::size_t>(got);
    }
    return Received::Ok;
}

Ending Child::finish(Deadline deadline) {
    Ending ending;
    m_finished = true;
    closeHandle(m_requests);
    cancelRead(m_replies, *m_replyRead);
    if (m_process) {
        // Whatever it still writes is read, so that it never blocks on a full pipe.
        char sink[4096];
        bool ended = false;
        while (!ended) {
            if (m_remarks && !m_remarksRead->inFlight &&
                !startRead(m_remarks, *m_remarksRead, m_remarksRead->buffer,
                           sizeof m_remarksRead->buffer))
                closeHandle(m_remarks);
            if (m_replies && !m_replyRead->inFlight &&
                !startRead(m_replies, *m_replyRead, sink, sizeof sink))
                closeHandle(m_replies);
            HANDLE events[3] = {m_process, nullptr, nullptr};
            DWORD count = 1, remarksAt = 0, repliesAt = 0;
            if (m_remarks)
                remarksAt = count, events[count++] = m_remarksRead->overlapped.hEvent;
            if (m_replies)
                repliesAt = count, events[count++] = m_replyRead->overlapped.hEvent;
            const DWORD ready =
                ::WaitForMultipleObjects(count, events, FALSE, remainingMs(deadline));
            if (ready == WAIT_OBJECT_0)
                ended = true;
            else if (remarksAt && ready == WAIT_OBJECT_0 + remarksAt)
                drainRemarks();
            else if (repliesAt && ready == WAIT_OBJECT_0 + repliesAt) {
                if (completeRead(m_replies, *m_replyRead) < 0)
                    closeHandle(m_replies);
            } else
                break;
        }
        cancelRead(m_replies, *m_replyRead);
        if (!ended) {
            ::TerminateJobObject(m_job, 1);
            ::WaitForSingleObject(m_process, INFINITE);
            ending.killedAtDeadline = true;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(m_process, &code);
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION spent{};
        if (::QueryInformationJobObject(m_job, JobObjectBasicAccountingInformation, &spent,
                                        sizeof spent, nullptr))
            ending.cpuLimit =
                spent.TotalUserTime.QuadPart >= LONGLONG{limits::drawCpuSeconds} * ticksPerSecond;
        // The system ends a process past its job's time with this code.
        if (code == ERROR_NOT_ENOUGH_QUOTA)
            ending.cpuLimit = true;
        // An exception nothing caught (an access violation, a stack overflow), or abort(),
        // which the C runtime ends with 3.
        if (!ending.killedAtDeadline && ((code & 0xc0000000u) == 0xc0000000u || code == 3)) {
            ending.signalled = true;
            ending.signal = static_cast<int>(code & 0x7fffffffu);
        } else {
            ending.exitCode = static_cast<int>(code);
        }
        closeHandle(m_process);
    }
    if (m_remarks) {
        // What is left in the pipe, without waiting.
        if (m_remarksRead->inFlight &&
            ::WaitForSingleObject(m_remarksRead->overlapped.hEvent, 0) == WAIT_OBJECT_0)
            drainRemarks();
        cancelRead(m_remarks, *m_remarksRead);
    }
    closeHandle(m_replies);
    closeHandle(m_remarks);
    closeHandle(m_job);
    ending.remarks = std::move(m_remarksKept);
    return ending;
}

} // namespace orvistan::decode
