// Crafted programs of a few megabytes must cost a few tens of megabytes at most. Every
// allocation of this test program is counted, and one past the budget fails as the machine would.
#include "analysis/autolabels.h"
#include "analysis/scanreport.h"
#include "analysis/verifyreport.h"
#include "pe/bytesource.h"
#include "pe/iconreader.h"
#include "pebuilder.h"
#include "storage/tuning.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
std::atomic<std::size_t> budgetBytes{SIZE_MAX};
constexpr std::size_t prefix = alignof(std::max_align_t);

void* counted(std::size_t size) {
    const std::size_t now = liveBytes.fetch_add(size) + size;
    if (now > budgetBytes.load()) {
        liveBytes.fetch_sub(size);
        throw std::bad_alloc();
    }
    for (std::size_t peak = peakBytes.load();
         now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + prefix));
    if (!block) {
        liveBytes.fetch_sub(size);
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    return block + prefix;
}

void uncounted(void* pointer) noexcept {
    if (!pointer)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - prefix;
    liveBytes.fetch_sub(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

// Peak bytes held above what was live when it was made, under a budget of that many more.
class AllocationBudget {
public:
    explicit AllocationBudget(std::size_t bytes) : m_base(liveBytes.load()) {
        peakBytes = m_base;
        budgetBytes = m_base + bytes;
    }
    ~AllocationBudget() { budgetBytes = SIZE_MAX; }
    std::size_t peak() const { return peakBytes.load() - m_base; }

private:
    std::size_t m_base;
};

} // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    uncounted(pointer);
}
void operator delete[](void* pointer) noexcept {
    uncounted(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    uncounted(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    uncounted(pointer);
}

namespace orvistan::analysis {
namespace {

constexpr std::size_t megabyte = 1u << 20;

ProgramMap mapOf(const ByteString& bytes) {
    pe::MemorySource source(bytes);
    return mapProgram(source);
}
// A few tens of megabytes for a program of a few.
constexpr std::size_t budget = 48 * megabyte;

TEST(HostilePrograms, GroupsSharingOneFullDirectoryStayWithinTheEntryBudget) {
    // 32,767 groups, each pointing at the same 65,535-entry directory: two megabytes that list
    // two billion entries.
    const auto program = test::sharedGroupDirectoryProgram(32767, 65535);
    ASSERT_LT(program.size(), 3 * megabyte);
    AllocationBudget allocations(budget);
    {
        const auto report = scanProgram(test::OpenFile(program));
        EXPECT_TRUE(report.map.pe);
        EXPECT_EQ(report.map.damage, pe::describe(pe::PeError::ResourceTooLarge));
        EXPECT_EQ(chooseAutomatically(report, 0).reason,
                  "its icon groups cannot be read (" + report.map.damage + ")");
        pe::MemorySource source(program);
        const auto listing = pe::readIconListing(source);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->damage, pe::PeError::ResourceTooLarge);
        EXPECT_TRUE(listing->icons.empty());
    }
    EXPECT_LT(allocations.peak(), budget);
}

TEST(HostilePrograms, GroupsWithinTheBudgetAreAllRead) {
    // Sixteen groups of 16,384 entries: the budget's worth exactly.
    const auto program = test::sharedGroupDirectoryProgram(16, 16384);
    AllocationBudget allocations(budget);
    {
        const auto map = mapOf(program);
        EXPECT_EQ(map.damage, "");
        ASSERT_EQ(map.groups.size(), 16u);
        EXPECT_EQ(map.groups.back().entries.size(), 16384u);
    }
    EXPECT_LT(allocations.peak(), budget);
}

TEST(HostilePrograms, ManyMatchesInManyImagesOfManyGroups) {
    // 20,000 images, each a signature match, listed by two groups of 20,000 entries each.
    const auto program = test::manyHitsProgram(20000, 2);
    ASSERT_LT(program.size(), 4 * megabyte);
    AllocationBudget allocations(budget);
    {
        const auto report = scanProgram(test::OpenFile(program));
        ASSERT_EQ(report.map.damage, "");
        const auto& hits = report.kinds[0].hits;
        ASSERT_EQ(report.kinds[0].count, 20000u);
        // Group #1 is the desktop's; each image is shown there by its own entry, the first
        // 32x32 4-bit entry winning the desktop's choice.
        EXPECT_TRUE(hits.front().location.desktopIcon());
        EXPECT_TRUE(hits.front().location.shown);
        EXPECT_EQ(hits.back().location.image, 19999u);
        EXPECT_FALSE(hits.back().location.shown);
        EXPECT_EQ(chooseAutomatically(report, 0).choice, pe::BlockChoice::First);
        const auto verify = verifyResult(test::OpenFile(program), test::OpenFile(program));
        EXPECT_TRUE(verify.ranges.empty());
    }
    EXPECT_LT(allocations.peak(), budget);
}

TEST(HostilePrograms, AFileOfNothingButSignaturesKeepsAFewOfItsMatches) {
    // Eight megabytes of back-to-back signatures: 419,430 matches of the 32x32 kind.
    const auto& signature = pe::iconKinds()[0].signature;
    ByteString file;
    while (file.size() + signature.size() <= 8 * megabyte)
        file.insert(file.end(), signature.begin(), signature.end());
    const std::size_t matches = file.size() / signature.size();
    AllocationBudget allocations(budget);
    {
        const auto report = scanProgram(test::OpenFile(file));
        EXPECT_EQ(report.kinds[0].count, matches);
        ASSERT_EQ(report.kinds[0].hits.size(), ScanReport::listedHits + 1);
        EXPECT_EQ(report.kinds[0].hits.back().location.offset, file.size() - signature.size());
        EXPECT_EQ(report.kinds[0].unlisted(), matches - ScanReport::listedHits - 1);
        EXPECT_EQ(report.kinds[1].count, 0u);
        EXPECT_EQ(chooseAutomatically(report, 0).reason,
                  "the program is not a PE file, so its icon is not known");
        EXPECT_TRUE(chooseAutoLabels(test::OpenFile(file), true, true).refusal);
    }
    EXPECT_LT(allocations.peak(), budget);
}

// Back-to-back signatures of the 32x32 kind, filling `bytes` but for less than one.
ByteString signatures(std::size_t bytes) {
    const auto& signature = pe::iconKinds()[0].signature;
    ByteString out;
    while (out.size() + signature.size() <= bytes)
        out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

// The peak bytes verify holds for original against it with one byte in the middle changed,
// past the signature there: the block just before holds the change.
std::size_t verifyPeak(const ByteString& original) {
    const std::size_t length = pe::iconKinds()[0].signature.size();
    const std::size_t middle = original.size() / length / 2 * length;
    auto result = original;
    result[middle + 5] ^= 0xff;
    const test::OpenFile before(original), after(result);
    AllocationBudget allocations(budget);
    {
        const auto report = verifyResult(before, after);
        EXPECT_EQ(report.runCount, 1u);
        EXPECT_TRUE(report.onlyImageBlocks());
        EXPECT_EQ(report.blocks.size(), 1u);
        if (!report.blocks.empty()) {
            EXPECT_EQ(report.blocks[0].offset, middle - length);
        }
    }
    return allocations.peak();
}

TEST(HostilePrograms, VerifyOfAFileOfNothingButSignaturesHoldsAFewSlicesOfThem) {
    // A block starts every 20 bytes; verify holds those of the slices in flight, so twice the
    // file costs no more. One thread, so that as many slices are in flight each time.
    storage::tuning::setSearchThreads(1);
    const auto small = verifyPeak(signatures(16 * megabyte));
    const auto large = verifyPeak(signatures(32 * megabyte));
    storage::tuning::setSearchThreads(0);
    EXPECT_LT(large, small + megabyte) << small;
}

TEST(HostilePrograms, VerifyOfEveryOtherByteChangedStaysLinear) {
    // Four megabytes of appended data with every other byte changed: two million runs.
    const auto original = test::PeBuilder().appendData(ByteString(4 * megabyte, 0)).build();
    auto result = original;
    const std::size_t from = original.size() - 4 * megabyte;
    for (std::size_t i = from; i < result.size(); i += 2)
        result[i] ^= 0x5a;
    AllocationBudget allocations(budget);
    {
        const auto report = verifyResult(test::OpenFile(original), test::OpenFile(result));
        EXPECT_EQ(report.runCount, 2 * megabyte);
        EXPECT_EQ(report.changedBytes, 2 * megabyte);
        EXPECT_EQ(report.rangeCount, 2 * megabyte);
        EXPECT_EQ(report.ranges.size(), VerifyReport::listedRanges);
        EXPECT_EQ(report.otherRanges, 2 * megabyte);
        EXPECT_EQ(report.unlistedOtherRanges, 2 * megabyte - VerifyReport::listedRanges);
        EXPECT_FALSE(report.onlyImageBlocks());
    }
    EXPECT_LT(allocations.peak(), budget);
}

} // namespace
} // namespace orvistan::analysis
