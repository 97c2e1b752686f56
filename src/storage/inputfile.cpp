#include "storage/inputfile.h"

#include "storage/bytesearch.h"
#include "storage/inputfileplatform.h"
#include "storage/slicepass.h"
#include "storage/tuning.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

namespace orvistan::storage {
namespace {

// Large enough that the system call per slice costs nothing, small enough that searching a
// program of any size, on every thread together, stays within a few MiB.
constexpr std::size_t defaultSlice = std::size_t{1} << 20;
std::atomic<std::size_t> sliceSetting{defaultSlice};
std::atomic<std::size_t> threadSetting{0};

// The first match lying wholly in bytes [from, to), read in slices that overlap by
// needle.size() - 1 bytes, so a match across a border is seen whole in one window and none
// twice. stop() is asked before each slice whether the answer no longer matters.
template <typename Stop>
std::optional<std::uint64_t> firstIn(const InputFile& file, std::uint64_t from, std::uint64_t to,
                                     std::span<const std::uint8_t> needle, std::size_t slice,
                                     const Stop& stop) {
    const std::size_t m = needle.size();
    std::vector<std::uint8_t> window(slice + m - 1);
    std::size_t carried = 0; // window[0, carried) holds the bytes just before `at`
    for (std::uint64_t at = from; at < to;) {
        if (stop())
            return std::nullopt;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(slice, to - at));
        file.readInto(at, std::span(window).subspan(carried, want));
        const std::size_t n = carried + want;
        if (n >= m) {
            if (const auto hit = firstMatch(std::span(window).first(n), needle))
                return at - carried + *hit;
        }
        at += want;
        const std::size_t keep = std::min(m - 1, n);
        std::memmove(window.data(), window.data() + n - keep, keep);
        carried = keep;
    }
    return std::nullopt;
}

// The last match lying wholly in bytes [from, to), read backward in the same slices.
template <typename Stop>
std::optional<std::uint64_t> lastIn(const InputFile& file, std::uint64_t from, std::uint64_t to,
                                    std::span<const std::uint8_t> needle, std::size_t slice,
                                    const Stop& stop) {
    const std::size_t m = needle.size();
    std::vector<std::uint8_t> window(slice + m - 1);
    std::size_t carried = 0; // window[want, want + carried) holds the bytes just after `end`
    for (std::uint64_t end = to; end > from;) {
        if (stop())
            return std::nullopt;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(slice, end - from));
        const std::uint64_t begin = end - want;
        std::memmove(window.data() + want, window.data(), carried);
        file.readInto(begin, std::span(window).first(want));
        const std::size_t n = want + carried;
        if (n >= m) {
            if (const auto hit = lastMatch(std::span(window).first(n), needle))
                return begin + *hit;
        }
        carried = std::min(m - 1, n);
        end = begin;
    }
    return std::nullopt;
}

// The first match forward, the last backward.
template <typename Stop>
std::optional<std::uint64_t> nearestIn(const InputFile& file, bool forward, std::uint64_t from,
                                       std::uint64_t to, std::span<const std::uint8_t> needle,
                                       std::size_t slice, const Stop& stop) {
    return forward ? firstIn(file, from, to, needle, slice, stop)
                   : lastIn(file, from, to, needle, slice, stop);
}

// The starts [from, from + count) of the matches one search looks for.
struct Starts {
    std::uint64_t from = 0;
    std::uint64_t count = 0;
};

// The hit of the part nearest the wanted end.
std::optional<std::uint64_t> nearestHit(const std::vector<std::optional<std::uint64_t>>& hits,
                                        bool forward) {
    if (forward) {
        for (const auto& hit : hits)
            if (hit)
                return hit;
    } else {
        for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit)
            if (*hit)
                return *hit;
    }
    return std::nullopt;
}

// The match nearest the wanted end among starts, cut into `parts` (two or more) parts searched
// side by side. The part nearest the wanted end that has a hit so far makes the parts beyond it
// stop early: forward the lowest such part (parts when none), backward the highest plus one (0
// when none).
std::optional<std::uint64_t> searchParts(const InputFile& file,
                                         std::span<const std::uint8_t> needle, bool forward,
                                         Starts starts, std::size_t parts, std::size_t slice) {
    const auto part = [&](std::size_t i) {
        const std::uint64_t begin = starts.from + starts.count / parts * i +
                                    std::min<std::uint64_t>(i, starts.count % parts);
        const std::uint64_t count = starts.count / parts + (i < starts.count % parts ? 1 : 0);
        return std::pair{begin, begin + count + needle.size() - 1}; // the bytes its matches lie in
    };
    std::atomic<std::size_t> best{forward ? parts : 0};
    std::vector<std::optional<std::uint64_t>> hits(parts);
    std::vector<std::exception_ptr> errors(parts);
    auto work = [&](std::size_t i) {
        try {
            const auto [begin, end] = part(i);
            const std::size_t mark = forward ? i : i + 1;
            const auto beaten = [&] {
                const std::size_t now = best.load(std::memory_order_relaxed);
                return forward ? now < mark : now > mark;
            };
            hits[i] = nearestIn(file, forward, begin, end, needle, slice, beaten);
            if (!hits[i])
                return;
            std::size_t seen = best.load();
            while ((forward ? mark < seen : mark > seen) &&
                   !best.compare_exchange_weak(seen, mark)) {
            }
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    for (std::size_t i = 1; i < parts; ++i) {
        try {
            helpers.emplace_back(work, i);
        } catch (const std::system_error&) {
            work(i); // no thread to be had: search that part here
        }
    }
    work(0);
    for (auto& helper : helpers)
        helper.join();
    for (const auto& error : errors)
        if (error)
            std::rethrow_exception(error);
    return nearestHit(hits, forward);
}

} // namespace

// Small files are read on one thread; from 16 MiB on, up to 8 parts of at least 4 MiB. A process
// held to a small address space (ulimit -v) takes fewer: each thread reserves its stack and a
// malloc arena of some 64 MiB, which count against that limit though they use no memory.
std::size_t sliceThreads(std::uint64_t bytes) {
    if (const std::size_t forced = threadSetting.load())
        return forced;
    constexpr std::uint64_t least = std::uint64_t{4} << 20;
    if (bytes < 4 * least)
        return 1;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::uint64_t most = 8;
    if (const auto space = addressSpaceLimit()) {
        constexpr std::uint64_t reservedPerThread = std::uint64_t{80} << 20;
        most = std::min<std::uint64_t>(most, *space / 4 / reservedPerThread);
    }
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>({most, cores, bytes / least})));
}

std::size_t passSlice() {
    return sliceSetting.load();
}

void tuning::setSearchThreads(std::size_t threads) {
    threadSetting.store(threads);
}

void tuning::setSearchSlice(std::size_t bytes) {
    sliceSetting.store(std::max<std::size_t>(bytes, 1));
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, none)), m_size(other.m_size) {
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (m_fd != none)
            close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, none);
        m_size = other.m_size;
    }
    return *this;
}

InputFile::~InputFile() {
    if (m_fd != none)
        close(m_fd);
}

std::vector<std::uint8_t> InputFile::read(std::uint64_t offset, std::size_t length) const {
    if (offset >= m_size)
        return {};
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, m_size - offset));
    std::vector<std::uint8_t> bytes(length);
    readInto(offset, bytes);
    return bytes;
}

std::vector<std::uint8_t> InputFile::readAll() const {
    return read(0, static_cast<std::size_t>(m_size));
}

std::optional<std::uint64_t> InputFile::findFirst(std::span<const std::uint8_t> needle) const {
    return find(needle, true, 0, m_size);
}

std::optional<std::uint64_t> InputFile::findLast(std::span<const std::uint8_t> needle) const {
    return find(needle, false, 0, m_size);
}

std::optional<std::uint64_t> InputFile::findFirst(std::span<const std::uint8_t> needle,
                                                  std::uint64_t from, std::uint64_t to) const {
    return find(needle, true, from, to);
}

std::optional<std::uint64_t> InputFile::findLast(std::span<const std::uint8_t> needle,
                                                 std::uint64_t from, std::uint64_t to) const {
    return find(needle, false, from, to);
}

std::optional<std::uint64_t> InputFile::find(std::span<const std::uint8_t> needle, bool forward,
                                             std::uint64_t from, std::uint64_t to) const {
    to = std::min(to, m_size);
    const std::size_t m = needle.size();
    if (m == 0 || from > to || m > to - from)
        return std::nullopt;
    const std::size_t slice = passSlice();
    const auto never = [] { return false; };
    // A match lies in bytes [s, s + m) for a start s in [from, from + starts). The first slice at
    // the wanted end is searched here: an icon near that end is found without starting a thread.
    const std::uint64_t starts = to - from - m + 1;
    const std::uint64_t lead = std::min<std::uint64_t>(starts, slice);
    const std::uint64_t leadFrom = forward ? from : from + starts - lead;
    const auto leadHit =
        nearestIn(*this, forward, leadFrom, leadFrom + lead + m - 1, needle, slice, never);
    if (leadHit || lead == starts)
        return leadHit;

    // The other starts, split into parts searched side by side: from the page cache one core
    // reads a few GB/s, so a program of hundreds of MiB is searched several times faster.
    const std::uint64_t restFrom = forward ? from + lead : from;
    const std::uint64_t rest = starts - lead;
    const std::size_t parts =
        static_cast<std::size_t>(std::min<std::uint64_t>(sliceThreads(to - from), rest));
    if (parts <= 1)
        return nearestIn(*this, forward, restFrom, restFrom + rest + m - 1, needle, slice, never);
    return searchParts(*this, needle, forward, {restFrom, rest}, parts, slice);
}

void InputFile::forEachMatch(std::span<const std::span<const std::uint8_t>> needles,
                             const std::function<void(std::size_t, std::uint64_t)>& visit) const {
    std::size_t longest = 0;
    for (const auto& needle : needles)
        longest = std::max(longest, needle.size());
    if (longest == 0 || m_size == 0)
        return;
    // Each slice is read with the longest needle's length less one byte beyond it, so a match
    // across a border is seen whole, and counted in the slice it starts in.
    using Hits = std::vector<std::pair<std::uint64_t, std::size_t>>; // offset, needle
    const std::size_t workers = sliceThreads(m_size);
    std::vector<std::vector<std::uint8_t>> buffers(std::max<std::size_t>(workers, 1));
    const auto work = [&](std::size_t worker, const Slice& slice) {
        auto& buffer = buffers[worker];
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(m_size - slice.offset, slice.length + longest - 1));
        buffer.resize(n);
        readInto(slice.offset, buffer);
        Hits hits;
        for (std::size_t k = 0; k < needles.size(); ++k) {
            const auto needle = needles[k];
            if (needle.empty())
                continue;
            const std::size_t end = std::min(n, slice.length + needle.size() - 1);
            for (std::size_t at = 0; at < end;) {
                const auto hit =
                    firstMatch(std::span<const std::uint8_t>(buffer).subspan(at, end - at), needle);
                if (!hit)
                    break;
                hits.emplace_back(slice.offset + at + *hit, k);
                at += *hit + 1;
            }
        }
        std::sort(hits.begin(), hits.end());
        return hits;
    };
    inSliceOrder<Hits>(m_size, passSlice(), workers, work, [&](const Slice&, Hits& hits) {
        for (const auto& [offset, needle] : hits)
            visit(needle, offset);
    });
}

} // namespace orvistan::storage
