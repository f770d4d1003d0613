#include "corvale/save/text_loading.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/system/file_descriptor.h"
#include "dialogue/failure_report.h"
#include "test_support.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

using test_support::passesInChild;
using test_support::ScratchDirectory;
using test_support::writeFile;

std::string asString(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class TextLoadingTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
};

TEST_F(TextLoadingTest, LoadsEveryByteAsItIs)
{
    const std::string content("a\r\nb\rc\n\0\xff", 9);
    writeFile("in.txt", content);
    LoadOutcome loaded = load("in.txt");
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().size(), 9);
    EXPECT_EQ(asString(loaded.value().bytes()), content);
}

TEST_F(TextLoadingTest, ReadsAStreamToItsEnd)
{
    // More than one step of the read, and not a whole number of steps.
    const std::string content = std::string(200000, 'x') + "\r\n";
    writeFile("in.txt", content);
    const FileDescriptor input(::open("in.txt", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(input.isOpen());
    LoadOutcome loaded = loadStream(input.get());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(asString(loaded.value().bytes()), content);
}

// Where a read into the unnamed file fails for want of its pages (EFAULT, as on a copy-on-write
// file system short of room), the file is read into memory instead.
TEST_F(TextLoadingTest, ReadsIntoMemoryWhereTheUnnamedFileCannotTakeTheBytes)
{
    test_support::makeSparseFile("big.txt", static_cast<off_t>(fileBackedFrom));
    const Outcome<OpenedFile> opened = openRegularFile("big.txt");
    ASSERT_TRUE(opened.ok());
    Outcome<SaveInProgress, SaveProblem> begun =
        SaveInProgress::begin("LinText.txt", fileBackedFrom);
    ASSERT_TRUE(begun.ok());
    SaveInProgress& save = begun.value();
    ASSERT_GE(save.file().buffer().file(), 0);
    constexpr std::array reads{long{__NR_read}};
    bool faulted = false;
    Outcome<void, LoadProblem> loaded = LoadProblem{};
    if (!test_support::answerCallsOf([&] { loaded = load(opened.value(), save); }, reads,
                                     [&faulted](const test_support::AnnouncedCall&) {
                                         return std::exchange(faulted, true) ? 0 : EFAULT;
                                     })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_TRUE(faulted);
    ASSERT_TRUE(loaded.ok()) << describeLoadFailure("big.txt", loaded.problem());
    EXPECT_EQ(save.file().size(), static_cast<std::int32_t>(fileBackedFrom));
    EXPECT_EQ(save.file().buffer().file(), -1);
}

// Should the unnamed file lose the room for pages already read into it (a copy-on-write file
// system that wrote them out and has no room to write them anew), the file is read again into
// memory and rewritten there.
TEST_F(TextLoadingTest, RewritesInMemoryWhereTheUnnamedFileCannotTakeThePagesAgain)
{
    if (test_support::busErrorsUncatchable != nullptr) {
        GTEST_SKIP() << test_support::busErrorsUncatchable;
    }
    writeFile("in.txt", "a\r\nb\r\n");
    const Outcome<OpenedFile> opened = openRegularFile("in.txt");
    ASSERT_TRUE(opened.ok());
    Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin("LinText.txt", 6, 1);
    ASSERT_TRUE(begun.ok());
    SaveInProgress& save = begun.value();
    ASSERT_TRUE(load(opened.value(), save).ok());
    const int unnamed = save.file().buffer().file();
    ASSERT_GE(unnamed, 0);
    ASSERT_EQ(::ftruncate(unnamed, 0), 0);
    EXPECT_TRUE(rewriteLoaded(opened.value(), save, convertLineEnds).ok());
    EXPECT_EQ(save.file().buffer().file(), -1);
    EXPECT_EQ(asString(save.file().bytes()), "a\nb\n");
    EXPECT_TRUE(save.commit().ok());
    EXPECT_EQ(test_support::readFile("LinText.txt"), "a\nb\n");
}

TEST_F(TextLoadingTest, ReportsWhenMemoryRunsOut)
{
    if (test_support::underAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any useful limit";
    }
    if (test_support::underEmulator) {
        GTEST_SKIP() << "qemu-user applies no address-space limit to what it emulates";
    }
    constexpr std::size_t size = 256 << 20;
    test_support::makeSparseFile("big.txt", static_cast<off_t>(size));
    EXPECT_TRUE(passesInChild([] {
        // Room for what the process already uses and a little more, but not for the buffer.
        if (!test_support::limitAddressSpaceTo(size / 4)) {
            return false;
        }
        const LoadOutcome loaded = load("big.txt");
        return !loaded.ok() && loaded.problem() == LoadProblem{LoadProblem::Kind::noMemory};
    }));
}

struct LoadFailure {
    const char* name;
    std::string file;
    LoadProblem problem;
};

class LoadFailureTest : public ::testing::TestWithParam<LoadFailure> {
protected:
    void SetUp() override { test_support::makeSparseFile("huge.txt", off_t{1} << 31); }

    ScratchDirectory scratch;
};

TEST_P(LoadFailureTest, ReportsWhy)
{
    const LoadOutcome loaded = load(GetParam().file);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.problem(), GetParam().problem);
}

const LoadFailure loadFailures[] = {
    {"Gone", "gone.txt", {LoadProblem::Kind::noLongerOpens, ENOENT}},
    {"TwoGibibytes", "huge.txt", {LoadProblem::Kind::tooLarge}},
    // Files under /proc report a size of 0 but have content.
    {"SizeIsNotLength", "/proc/self/status", {LoadProblem::Kind::changedWhileRead}},
    // Reading this process's memory at address 0 fails.
    {"ReadFails", "/proc/self/mem", {LoadProblem::Kind::readFailed, EIO}},
};

INSTANTIATE_TEST_SUITE_P(Table, LoadFailureTest, ::testing::ValuesIn(loadFailures),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
