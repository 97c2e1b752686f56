#include "storage/cancel.h"

#include "storage/inputfile.h"
#include "storage/replace.h"
#include "storage/tuning.h"

#include "storagetest.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvistan {
namespace {

using storage::Cancellation;
using storage::Cancelled;
using storage::CancelScope;
using storage::InputFile;
using storage::tuning::CopyMethod;
using test::entriesOf;
using test::patterned;
using test::readFile;
using test::TempDir;
using test::writeFile;

struct CancelCase {
    const char* name;
    CopyMethod method;
    bool targetExists;
};

class CancelledReplace : public testing::TestWithParam<CancelCase> {
protected:
    test::TuningReset m_reset;
};

// A cancel is seen before the new file takes the target's place, whichever way its bytes came
// (a clone reads nothing, so only the last check can stop it): the target stays as it was, a new
// one is never made, and no temporary name is left.
TEST_P(CancelledReplace, LeavesTheTargetAsItWas) {
    storage::tuning::setFirstCopyMethod(GetParam().method);
    TempDir dir;
    const ByteString source = patterned(3 << 20);
    writeFile(dir / "source.exe", source);
    const ByteString old(100, 'o');
    if (GetParam().targetExists)
        writeFile(dir / "target.exe", old);
    const auto before = entriesOf(dir.path());
    const InputFile input = InputFile::open(dir / "source.exe");
    storage::ReplaceRequest request;
    request.source = &input;
    request.target = dir / "target.exe";
    request.length = input.size();
    request.patches = {{16, std::vector<std::uint8_t>(8, 0xEE)}};

    Cancellation cancel;
    cancel.cancel();
    {
        const CancelScope scope(cancel);
        EXPECT_THROW((void)storage::replaceFile(request), Cancelled);
    }
    EXPECT_EQ(entriesOf(dir.path()), before);
    if (GetParam().targetExists) {
        EXPECT_EQ(readFile(dir / "target.exe"), old);
    }

    // Outside the scope the same cancellation stops nothing.
    (void)storage::replaceFile(request);
    EXPECT_EQ(readFile(dir / "target.exe").size(), source.size());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, CancelledReplace,
    testing::Values(CancelCase{"clone_over_existing", CopyMethod::Clone, true},
                    CancelCase{"copy_range_over_existing", CopyMethod::CopyRange, true},
                    CancelCase{"read_write_over_existing", CopyMethod::ReadWrite, true},
                    CancelCase{"read_write_new_target", CopyMethod::ReadWrite, false},
                    CancelCase{"clone_new_target", CopyMethod::Clone, false}),
    [](const auto& row) { return std::string(row.param.name); });

// Once the new file has landed, a cancel stops nothing more: reading the result back belongs to
// a write that happened, and must not report it as stopped.
TEST(CancelledAfterLanding, ReadsOn) {
    TempDir dir;
    writeFile(dir / "source.exe", patterned(4096));
    const InputFile input = InputFile::open(dir / "source.exe");
    storage::ReplaceRequest request;
    request.source = &input;
    request.target = dir / "target.exe";
    request.length = input.size();
    Cancellation cancel;
    const CancelScope scope(cancel);
    (void)storage::replaceFile(request);
    cancel.cancel();
    const InputFile result = InputFile::open(dir / "target.exe");
    EXPECT_EQ(result.readAll().size(), 4096u);
}

// A search over many slices on several threads stops once cancelled from another thread, and
// until then counts what it read.
TEST(CancelledSearch, StopsAPassThatIsUnderWay) {
    TempDir dir;
    writeFile(dir / "big.bin", ByteString(64 << 20, 'x'));
    const InputFile file = InputFile::open(dir / "big.bin");
    const std::vector<std::uint8_t> needle = {'n', 'o', 'n', 'e'};

    Cancellation counted;
    {
        const CancelScope scope(counted);
        EXPECT_FALSE(file.findFirst(needle));
    }
    EXPECT_GE(counted.bytesDone(), file.size());

    Cancellation cancel;
    const CancelScope scope(cancel);
    std::thread user([&] {
        while (cancel.bytesDone() == 0)
            std::this_thread::yield();
        cancel.cancel();
    });
    const std::array<std::span<const std::uint8_t>, 1> needles = {needle};
    std::uint64_t matches = 0;
    EXPECT_THROW(file.forEachMatch(needles, [&](std::size_t, std::uint64_t) { ++matches; }),
                 Cancelled);
    user.join();
    EXPECT_LT(cancel.bytesDone(), 2 * file.size());
}

} // namespace
} // namespace orvistan
