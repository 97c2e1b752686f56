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

    const std::size_t window = 2 * workers;
    std::vector<std::optional<Result>> slots(window);
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t next = 0;
    std::uint64_t consumed = 0;
    bool stop = false;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr error) {
        {
            const std::lock_guard guard(lock);
            if (!failure)
                failure = std::move(error);
            stop = true;
        }
        changed.notify_all();
    };
    const auto run = [&](std::size_t worker) {
        for (;;) {
            std::uint64_t i = 0;
            {
                std::unique_lock guard(lock);
                changed.wait(guard,
                             [&] { return stop || next >= count || next < consumed + window; });
                if (stop || next >= count)
                    return;
                i = next++;
            }
            try {
                Result result = work(worker, sliceAt(i));
                {
                    const std::lock_guard guard(lock);
                    slots[i % window] = std::move(result);
                }
                changed.notify_all();
            } catch (...) {
                fail(std::current_exception());
                return;
            }
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    const auto finish = [&] {
        {
            const std::lock_guard guard(lock);
            stop = true;
        }
        changed.notify_all();
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    };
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
            std::optional<Result> result;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return stop || slots[c % window].has_value(); });
                if (!slots[c % window])
                    break;
                result = std::move(slots[c % window]);
                slots[c % window].reset();
                ++consumed;
            }
            changed.notify_all();
            consume(sliceAt(c), *result);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    finish();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace orvistan::storage
