/*
 * Checks the two ways loading can be refused here: a file one byte too large, and a streamed
 * conversion that cannot get its memory.
 */
#include "dialogue/load_problem.h"

#include "dialogue/streamed_conversion.h"
#include "test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::passesInChild;
using test_support::ScratchDirectory;

TEST(LoadFailureTest, RefusesAFileOf2GiBOrMore)
{
    const ScratchDirectory scratch;
    // 1 << 31 is 2147483648 bytes, the first size refused; one byte less, 2147483647, must still
    // pass. The shift is made in off_t because a 32-bit int cannot hold the result.
    test_support::makeSparseFile("huge.txt", off_t{1} << 31);
    test_support::makeSparseFile("largest.txt", (off_t{1} << 31) - 1);
    const Outcome<OpenedFile> huge = openRegularFile("huge.txt");
    const Outcome<OpenedFile> largest = openRegularFile("largest.txt");
    // Opening must succeed at both sizes, so that the refusal below comes from checkLoadable
    // alone.
    ASSERT_TRUE(huge.ok() && largest.ok());
    EXPECT_EQ(checkLoadable(huge.value()).problem(), LoadProblem{LoadProblem::Kind::tooLarge});
    EXPECT_TRUE(checkLoadable(largest.value()).ok());
}

TEST(StreamedConversionTest, ReportsWhenMemoryRunsOut)
{
    if (test_support::underAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any useful limit";
    }
    if (test_support::underEmulator) {
        GTEST_SKIP() << "qemu-user applies no address-space limit to what it emulates";
    }
    const ScratchDirectory scratch;
    test_support::writeFile("in.txt", "a\r\n");
    // An address-space limit holds for a whole process, so it is set in a child and cannot starve
    // the tests that run after this one.
    EXPECT_TRUE(passesInChild([] {
        const int input = ::open("in.txt", O_RDONLY | O_CLOEXEC);
        // Room for what the process already uses and a little more, but not for a block.
        if (input < 0 || !test_support::limitAddressSpaceTo(streamBlock / 8)) {
            return false;
        }
        // The writer accepts every block, so a failure cannot come from saving.
        const Outcome<std::size_t, StreamProblem> converted = convertStreamed(
            input, false,
            [](std::span<const std::byte>) -> Outcome<void, SaveProblem> { return {}; },
            [](std::size_t) {});
        return !converted.ok() && converted.problem().kind == StreamProblem::Kind::noMemory;
    }));
}

}  // namespace
}  // namespace corvale
