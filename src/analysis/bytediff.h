#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orvistan::analysis {

// A run of bytes [offset, offset + length), offsets counted from 0 as file offsets are.
struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;

    [[nodiscard]] std::size_t end() const { return offset + length; }
    [[nodiscard]] bool within(std::size_t from, std::size_t size) const {
        return offset >= from && end() <= from + size;
    }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Joins the runs of differing bytes found slice by slice into the maximal runs of the whole
// files: a run that starts where the last one ended continues it. Runs are given in file order.
class RunJoiner {
public:
    explicit RunJoiner(std::function<void(const ByteRange&)> visit) : m_visit(std::move(visit)) {}
    void add(const ByteRange& run);
    // The files' sizes: the bytes only the longer one has form the last run (or end the last
    // one, when it reaches the shorter file's end). Then every run has been visited.
    void finish(std::size_t sizeA, std::size_t sizeB);
    // Where the run held back starts: no run visited later starts before it.
    [[nodiscard]] std::optional<std::size_t> pendingOffset() const {
        return m_pending ? std::optional(m_pending->offset) : std::nullopt;
    }

private:
    std::function<void(const ByteRange&)> m_visit;
    std::optional<ByteRange> m_pending; // the last run, held back as the next may continue it
};

// The runs in which the first `length` bytes of a and b differ, each maximal inside them, with
// offsets from `base`, in order. Both must hold `length` bytes.
void differingRunsIn(const std::uint8_t* a, const std::uint8_t* b, std::size_t length,
                     std::size_t base, const std::function<void(const ByteRange&)>& visit);

// Calls visit with each maximal run in which a and b differ, in file order. When the lengths
// differ, the bytes only one of them has form the last run.
void forEachDifferingRange(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           const std::function<void(const ByteRange&)>& visit);

// The same runs, collected.
[[nodiscard]] std::vector<ByteRange> differingRanges(std::span<const std::uint8_t> a,
                                                     std::span<const std::uint8_t> b);

} // namespace orvistan::analysis
