#include "storage/inputfile.h"

#include "storage/tuning.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvistan::storage {
namespace {

[[noreturn]] void failRead(const std::filesystem::path& path, std::error_code reason) {
    throw FileError(FileError::Operation::Read, path, reason);
}

[[noreturn]] void failRead(const std::filesystem::path& path, int error) {
    failRead(path, {error, std::generic_category()});
}

// Large enough that the system call per slice costs nothing, small enough that searching a
// program of any size, on every thread together, stays within a few MiB.
constexpr std::size_t defaultSlice = std::size_t{1} << 20;
std::atomic<std::size_t> sliceSetting{defaultSlice};
std::atomic<std::size_t> threadSetting{0};

// Two needle bytes tested before the whole needle is compared. Programs are full of 0x00 and
// 0xFF, so the first and the last byte that is neither make the fewest false starts: 0x28 and
// the 0x04 of the colour depth for a 16-colour image header, which random bytes match together
// once in 65,536 positions.
struct Anchors {
    std::size_t first = 0;
    std::size_t last = 0;
};

Anchors anchorsOf(std::span<const std::uint8_t> needle) {
    Anchors anchors;
    bool found = false;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        if (needle[i] == 0x00 || needle[i] == 0xFF)
            continue;
        if (!found)
            anchors.first = i;
        anchors.last = i;
        found = true;
    }
    return anchors;
}

bool matchesAt(const std::uint8_t* text, std::size_t s, std::span<const std::uint8_t> needle) {
    return std::memcmp(text + s, needle.data(), needle.size()) == 0;
}

#if defined(__SSE2__)
// Which of the 16 starts s, s + 1, ... s + 15 have both anchor bytes in place (bit i for s + i).
unsigned candidates(const std::uint8_t* text, std::size_t s, const Anchors& anchors, __m128i first,
                    __m128i last) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + s + anchors.first));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + s + anchors.last));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
    return static_cast<unsigned>(_mm_movemask_epi8(both));
}

__m128i broadcast(std::uint8_t value) {
    return _mm_set1_epi8(static_cast<char>(value));
}
#endif

// The first start s in [0, n - m] where needle matches; n >= m.
std::optional<std::size_t> searchForward(const std::uint8_t* text, std::size_t n,
                                         std::span<const std::uint8_t> needle,
                                         const Anchors& anchors) {
    const std::size_t starts = n - needle.size() + 1;
    std::size_t s = 0;
#if defined(__SSE2__)
    // A block of 16 starts reads up to text[s + 15 + anchors.last], inside the text while
    // s + 16 <= starts.
    const __m128i first = broadcast(needle[anchors.first]);
    const __m128i last = broadcast(needle[anchors.last]);
    for (; s + 16 <= starts; s += 16) {
        for (unsigned mask = candidates(text, s, anchors, first, last); mask != 0;
             mask &= mask - 1) {
            const auto at = s + static_cast<std::size_t>(__builtin_ctz(mask));
            if (matchesAt(text, at, needle))
                return at;
        }
    }
#endif
    const std::uint8_t key = needle[anchors.first];
    while (s < starts) {
        const void* hit = std::memchr(text + anchors.first + s, key, starts - s);
        if (hit == nullptr)
            return std::nullopt;
        s = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text) - anchors.first;
        if (matchesAt(text, s, needle))
            return s;
        ++s;
    }
    return std::nullopt;
}

// The last start s in [0, n - m] where needle matches; n >= m.
std::optional<std::size_t> searchBackward(const std::uint8_t* text, std::size_t n,
                                          std::span<const std::uint8_t> needle,
                                          const Anchors& anchors) {
    std::size_t starts = n - needle.size() + 1; // candidates left are [0, starts)
#if defined(__SSE2__)
    const __m128i first = broadcast(needle[anchors.first]);
    const __m128i last = broadcast(needle[anchors.last]);
    for (; starts >= 16; starts -= 16) {
        const std::size_t s = starts - 16;
        for (unsigned mask = candidates(text, s, anchors, first, last); mask != 0;) {
            const int bit = 31 - __builtin_clz(mask);
            if (matchesAt(text, s + static_cast<std::size_t>(bit), needle))
                return s + static_cast<std::size_t>(bit);
            mask &= ~(1u << bit);
        }
    }
#endif
    const std::uint8_t key = needle[anchors.first];
    while (starts > 0) {
        const void* hit = ::memrchr(text + anchors.first, key, starts);
        if (hit == nullptr)
            return std::nullopt;
        const auto s =
            static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text) - anchors.first;
        if (matchesAt(text, s, needle))
            return s;
        starts = s;
    }
    return std::nullopt;
}

// The first match lying wholly in bytes [from, to), read in slices that overlap by
// needle.size() - 1 bytes, so a match across a border is seen whole in one window and none
// twice. stop() is asked before each slice whether the answer no longer matters.
template <typename Stop>
std::optional<std::uint64_t> firstIn(const InputFile& file, std::uint64_t from, std::uint64_t to,
                                     std::span<const std::uint8_t> needle, const Anchors& anchors,
                                     std::size_t slice, const Stop& stop) {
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
            if (const auto hit = searchForward(window.data(), n, needle, anchors))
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
                                    std::span<const std::uint8_t> needle, const Anchors& anchors,
                                    std::size_t slice, const Stop& stop) {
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
            if (const auto hit = searchBackward(window.data(), n, needle, anchors))
                return begin + *hit;
        }
        carried = std::min(m - 1, n);
        end = begin;
    }
    return std::nullopt;
}

// Small programs are searched on one thread; from 16 MiB on, up to 8 parts of at least 4 MiB.
std::size_t searchParts(std::uint64_t size) {
    if (const std::size_t forced = threadSetting.load())
        return forced;
    constexpr std::uint64_t least = std::uint64_t{4} << 20;
    if (size < 4 * least)
        return 1;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::size_t>(std::min<std::uint64_t>({8, cores, size / least}));
}

} // namespace

void tuning::setSearchThreads(std::size_t threads) {
    threadSetting.store(threads);
}

void tuning::setSearchSlice(std::size_t bytes) {
    sliceSetting.store(std::max<std::size_t>(bytes, 1));
}

std::size_t tuning::searchSlice() {
    return sliceSetting.load();
}

InputFile InputFile::open(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO without a writer cannot hold the open; it is refused just after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all; say what it is rather than "No such device".
        struct stat info {};
        if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            failRead(path, FileError::notRegular());
        failRead(path, error);
    }
    InputFile file(path, fd, 0);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failRead(path, errno);
    if (S_ISDIR(info.st_mode))
        failRead(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        failRead(path, FileError::notRegular());
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        failRead(path, errno);
    file.m_size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

InputFile InputFile::openOrEmpty(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        // A dangling link is refused: it names a file, just not one that is there.
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
            return InputFile(path, -1, 0);
    }
    return open(path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
    }
    return *this;
}

InputFile::~InputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void InputFile::readInto(std::uint64_t offset, std::span<std::uint8_t> into) const {
    if (into.empty())
        return;
    if (offset > m_size || into.size() > m_size - offset || m_fd < 0)
        failRead(m_path, FileError::cutShort());
    std::size_t filled = 0;
    while (filled < into.size()) {
        const auto n = ::pread(m_fd, into.data() + filled, into.size() - filled,
                               static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failRead(m_path, errno);
        // Shorter than when it was opened: offsets found so far may no longer mean anything.
        if (n == 0)
            failRead(m_path, FileError::cutShort());
        filled += static_cast<std::size_t>(n);
    }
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
    const Anchors anchors = anchorsOf(needle);
    const std::size_t slice = tuning::searchSlice();
    const auto never = [] { return false; };
    // A match lies in bytes [s, s + m) for a start s in [from, from + starts). The first slice at
    // the wanted end is searched here: an icon near that end is found without starting a thread.
    const std::uint64_t starts = to - from - m + 1;
    const std::uint64_t lead = std::min<std::uint64_t>(starts, slice);
    const std::uint64_t leadFrom = forward ? from : from + starts - lead;
    const auto leadHit =
        forward ? firstIn(*this, leadFrom, leadFrom + lead + m - 1, needle, anchors, slice, never)
                : lastIn(*this, leadFrom, leadFrom + lead + m - 1, needle, anchors, slice, never);
    if (leadHit || lead == starts)
        return leadHit;

    // The other starts, split into parts searched side by side: from the page cache one core
    // reads a few GB/s, so a program of hundreds of MiB is searched several times faster.
    const std::uint64_t restFrom = forward ? from + lead : from;
    const std::uint64_t rest = starts - lead;
    const std::size_t parts =
        static_cast<std::size_t>(std::min<std::uint64_t>(searchParts(to - from), rest));
    auto part = [&](std::size_t i) {
        const std::uint64_t begin =
            restFrom + rest / parts * i + std::min<std::uint64_t>(i, rest % parts);
        const std::uint64_t count = rest / parts + (i < rest % parts ? 1 : 0);
        return std::pair{begin, begin + count + m - 1}; // the bytes its matches lie in
    };
    if (parts <= 1) {
        const auto [begin, end] = part(0);
        return forward ? firstIn(*this, begin, end, needle, anchors, slice, never)
                       : lastIn(*this, begin, end, needle, anchors, slice, never);
    }

    // The part nearest the wanted end that has a hit so far, parts beyond it stop early:
    // forward the lowest such part (parts when none), backward the highest plus one (0 when none).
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
            hits[i] = forward ? firstIn(*this, begin, end, needle, anchors, slice, beaten)
                              : lastIn(*this, begin, end, needle, anchors, slice, beaten);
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

} // namespace orvistan::storage
