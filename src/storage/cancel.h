#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace orvistan::storage {

// Long work stopped because the user asked it to; the new file was not landed, so every file is
// as it was.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// A stop the user may ask for while long work runs, and how far the work has come. The work checks
// it between slices of its reads and copies and once more before the new file takes its place,
// never after: once landed, the result is whole and stays.
class Cancellation {
public:
    void cancel() { m_cancelled.store(true); }
    [[nodiscard]] bool cancelled() const { return m_cancelled.load(); }
    // Bytes read or copied so far by the work it watches.
    [[nodiscard]] std::uint64_t bytesDone() const { return m_bytes.load(); }
    void addBytes(std::uint64_t bytes) { m_bytes.fetch_add(bytes, std::memory_order_relaxed); }
    // Once a new file has taken its target's place, a cancel no longer stops the work: what
    // follows (reading the result back, words about it) belongs to a write that happened.
    void landed() { m_landed.store(true); }
    [[nodiscard]] bool stops() const { return m_cancelled.load() && !m_landed.load(); }

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_landed{false};
    std::atomic<std::uint64_t> m_bytes{0};
};

// Makes `watch` the cancellation that every read, copy and landing checks, on every thread the
// work starts, while the scope lives. One long job runs at a time; outside any scope nothing is
// ever cancelled.
class CancelScope {
public:
    explicit CancelScope(Cancellation& watch);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    Cancellation* m_previous;
};

// Throws Cancelled when the work in scope was cancelled before anything landed; counts `bytes` as
// done otherwise.
void checkCancelled(std::uint64_t bytes = 0);
// Tells the work in scope that a new file has landed.
void noteLanded();

} // namespace orvistan::storage
