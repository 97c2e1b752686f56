#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

// The platform's way of starting the drawing process under the kernel's limits, talking to it
// and ending it. POSIX: pipes, a sealed memfd, rlimits, a deadline and SIGKILL; Windows: pipes, a
// read-only section, a Job Object and a deadline (launch_windows.cpp).
namespace orvistan::decode {

using Deadline = std::chrono::steady_clock::time_point;

// How the drawing process ended.
struct Ending {
    bool killedAtDeadline = false;
    bool signalled = false;
    int signal = 0;        // when signalled
    int exitCode = 0;      // otherwise
    bool cpuLimit = false; // stopped for using more processor time than allowed
    std::string remarks;   // the start of what the libraries wrote on their own
};

class Child {
public:
    // Starts program with the picture's bytes under the drawing limits; nullptr, with the
    // system's reason in failure, when it cannot be started.
    static std::unique_ptr<Child> start(const std::filesystem::path& program,
                                        std::span<const std::uint8_t> picture,
                                        std::string& failure);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child(); // kills and reaps it when finish was not called

    // Every byte to the child's requests; false when it has gone.
    [[nodiscard]] bool send(std::span<const std::uint8_t> bytes);
    enum class Received { Ok, Ended, TimedOut };
    // Exactly out.size() bytes of its replies, waiting no later than deadline.
    [[nodiscard]] Received receive(std::span<std::uint8_t> out, Deadline deadline);
    // Ends it: waits until deadline for it to end by itself (it has stopped answering), then
    // kills it; always reaps it.
    Ending finish(Deadline deadline);
#if defined(_WIN32)
    struct Pending; // a read of the replies or the remarks in flight
#endif

private:
    Child() = default;
    void drainRemarks();

#if defined(_WIN32)
    void* m_process = nullptr;
    void* m_job = nullptr;
    void* m_requests = nullptr;
    void* m_replies = nullptr;
    void* m_remarks = nullptr;
    std::unique_ptr<Pending> m_replyRead;
    std::unique_ptr<Pending> m_remarksRead;
#else
    int m_pid = -1;
    int m_pidFd = -1;
    int m_requests = -1;
    int m_replies = -1;
    int m_remarks = -1;
#endif
    std::string m_remarksKept;
    bool m_finished = false;
};

} // namespace orvistan::decode
