#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace orvistan::storage {

// How many threads a pass over `bytes` bytes takes: one below 16 MiB, else up to 8 as the
// machine has cores (tuning::setSearchThreads forces a number). From the page cache one core
// copies a few GB/s, several of them reach what the memory gives.
[[nodiscard]] std::size_t sliceThreads(std::uint64_t bytes);

// The slice a pass reads at a time (1 MiB unless tuning::setSearchSlice changed it).
[[nodiscard]] std::size_t passSlice();

struct Slice {
    std::uint64_t offset = 0;
    std::size_t length = 0;
};

namespace detail {

// What the threads of one pass share: the results in flight, in a ring of `window` slots (slice
// i in slot i % window), the next slice to take and how many are consumed. Workers wait while
// the ring is full; the consumer waits for the slice it needs next. Either side's failure, or the
// consumer's end, stops every worker.
template <typename Result> class SliceRing {
public:
    SliceRing(std::uint64_t count, std::size_t window)
        : m_count(count), m_window(window), m_slots(window) {}

    // The next slice a worker works on, or nullopt when the pass is done or stopped.
    std::optional<std::uint64_t> take() {
        std::unique_lock guard(m_lock);
        m_changed.wait(
            guard, [&] { return m_stop || m_next >= m_count || m_next < m_consumed + m_window; });
        if (m_stop || m_next >= m_count)
            return std::nullopt;
        return m_next++;
    }

    void put(std::uint64_t slice, Result result) {
        {
            const std::lock_guard guard(m_lock);
            m_slots[slice % m_window] = std::move(result);
        }
        m_changed.notify_all();
    }

    // Slice `slice`'s result once it is there, or nullopt when the pass stopped without it.
    std::optional<Result> next(std::uint64_t slice) {
        std::optional<Result> result;
        {
            std::unique_lock guard(m_lock);
            auto& slot = m_slots[slice % m_window];
            m_changed.wait(guard, [&] { return m_stop || slot.has_value(); });
            if (!slot)
                return std::nullopt;
            result = std::move(slot);
            slot.reset();
            ++m_consumed;
        }
        m_changed.notify_all();
        return result;
    }

    // Keeps the first failure and stops the pass.
    void fail(std::exception_ptr error) {
        {
            const std::lock_guard guard(m_lock);
            if (!m_failure)
                m_failure = std::move(error);
            m_stop = true;
        }
        m_changed.notify_all();
    }

    void stop() {
        {
            const std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
    }

    // Once every thread has stopped: the first failure, if any, rises.
    void rethrow() const {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    const std::uint64_t m_count;
    const std::size_t m_window;
    std::vector<std::optional<Result>> m_slots;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::uint64_t m_next = 0;
    std::uint64_t m_consumed = 0;
    bool m_stop = false;
    std::exception_ptr m_failure;
};

} // namespace detail

// Cuts [0, total) into slices of `slice` bytes and runs work(worker, slice) -> Result for each on
// `workers` threads, at most two slices a worker ahead of consume(slice, result), which sees
// every result one by one in file order on the calling thread. A worker index stays on one
// thread, so work may keep buffers per worker; memory is bounded by the workers' buffers and the
// results in flight, whatever the total. The first exception of either ends the pass and rises
// here once every thread has stopped.
template <typename Result, typename Work, typename Consume>
void inSliceOrder(std::uint64_t total, std::size_t slice, std::size_t workers, Work&& work,
                  Consume&& consume) {
    slice = std::max<std::size_t>(slice, 1);
    const std::uint64_t count = (total + slice - 1) / slice;
    const auto sliceAt = [&](std::uint64_t i) {
        Slice s;
        s.offset = i * slice;
        s.length = static_cast<std::size_t>(std::min<std::uint64_t>(slice, total - s.offset));
        return s;
    };
    if (workers <= 1 || count <= 1) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const Slice s = sliceAt(i);
            Result result = work(std::size_t{0}, s);
            consume(s, result);
        }
        return;
    }

    detail::SliceRing<Result> ring(count, 2 * workers);
    const auto run = [&](std::size_t worker) {
        while (const auto i = ring.take()) {
            try {
                ring.put(*i, work(worker, sliceAt(*i)));
            } catch (...) {
                ring.fail(std::current_exception());
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    try {
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back(run, w);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones that started do the work.
    }
    if (threads.empty()) {
        inSliceOrder<Result>(total, slice, 1, work, consume);
        return;
    }
    try {
        for (std::uint64_t c = 0; c < count; ++c) {
            auto result = ring.next(c);
            if (!result)
                break;
            consume(sliceAt(c), *result);
        }
    } catch (...) {
        ring.fail(std::current_exception());
    }
    ring.stop();
    for (auto& thread : threads)
        thread.join();
    ring.rethrow();
}

} // namespace orvistan::storage
