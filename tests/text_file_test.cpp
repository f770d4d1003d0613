#include "corvale/save/text_file.h"

#include "corvale/conversion/line_ends.h"
#include "dialogue/failure_report.h"
#include "test_support.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <regex>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using test_support::entriesIn;
using test_support::passesInChild;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

std::string asString(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class TextFileTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
};

TEST_F(TextFileTest, LoadsEveryByteAsItIs)
{
    const std::string content("a\r\nb\rc\n\0\xff", 9);
    writeFile("in.txt", content);
    TextFile file;
    ASSERT_TRUE(file.load("in.txt").ok());
    EXPECT_EQ(file.size(), 9);
    EXPECT_EQ(asString(file.bytes()), content);
}

TEST_F(TextFileTest, LoadsAnEmptyFileAndSavesItEmpty)
{
    writeFile("empty.txt", "");
    TextFile file;
    ASSERT_TRUE(file.load("empty.txt").ok());
    EXPECT_EQ(file.size(), 0);
    ASSERT_TRUE(file.save("out.txt").ok());
    EXPECT_TRUE(fs::exists("out.txt"));
    EXPECT_EQ(fs::file_size("out.txt"), 0U);
}

TEST_F(TextFileTest, SaveReplacesAnEarlierFileAndLeavesNothingElse)
{
    writeFile("in.txt", "new");
    writeFile("out.txt", "an older and longer content");
    TextFile file;
    ASSERT_TRUE(file.load("in.txt").ok());
    ASSERT_TRUE(file.save("out.txt").ok());
    EXPECT_EQ(readFile("out.txt"), "new");
    EXPECT_EQ(entriesIn("."), 2U);
    // The bytes were handed over to the saved file: nothing here can change it any more.
    EXPECT_TRUE(file.bytes().empty());
}

TEST_F(TextFileTest, SavedFileHasThePermissionsOfAPlainCreate)
{
    writeFile("in.txt", "x");
    const mode_t previous = ::umask(027);
    TextFile file;
    const LoadOutcome loaded = file.load("in.txt");
    const SaveOutcome saved = file.save("out.txt");
    ::umask(previous);
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(saved.ok());
    struct stat status {};
    ASSERT_EQ(::stat("out.txt", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640U);
}

TEST_F(TextFileTest, WritesOnlyTheBytesLeftAfterConversion)
{
    // Under this limit there is no room for a file as big as the input, only for the output: no
    // copy of the input is ever written beside it.
    std::string input;
    for (int line = 0; line < 1000; ++line) {
        input += "abcdefg\r\n";
    }
    writeFile("in.txt", input);
    EXPECT_TRUE(passesInChild([] {
        if (!test_support::limitFileSize(8000)) {
            return false;
        }
        TextFile file;
        if (!file.load("in.txt").ok() || file.size() != 9000) {
            return false;
        }
        return file.rewrite([](std::span<std::byte>) noexcept { return std::size_t{7000}; }) &&
               file.save("out.txt").ok();
    }));
    EXPECT_EQ(readFile("out.txt"), input.substr(0, 7000));
}

struct LoadFailure {
    const char* name;
    std::string file;
    LoadOutcome outcome;
};

class LoadFailureTest : public ::testing::TestWithParam<LoadFailure> {
protected:
    void SetUp() override { test_support::makeSparseFile("huge.txt", off_t{1} << 31); }

    ScratchDirectory scratch;
};

TEST_P(LoadFailureTest, ReportsWhyAndHoldsNothing)
{
    TextFile file;
    EXPECT_EQ(file.load(GetParam().file), GetParam().outcome);
    EXPECT_EQ(file.size(), 0);
    EXPECT_TRUE(file.bytes().empty());
}

const LoadFailure loadFailures[] = {
    {"Gone", "gone.txt", {LoadOutcome::Problem::noLongerOpens, ENOENT}},
    {"TwoGibibytes", "huge.txt", {LoadOutcome::Problem::tooLarge}},
    // Files under /proc report a size of 0 but have content.
    {"SizeIsNotLength", "/proc/self/status", {LoadOutcome::Problem::changedWhileRead}},
    // Reading this process's memory at address 0 fails.
    {"ReadFails", "/proc/self/mem", {LoadOutcome::Problem::readFailed, EIO}},
};

INSTANTIATE_TEST_SUITE_P(Table, LoadFailureTest, ::testing::ValuesIn(loadFailures),
                         test_support::rowName);

// A big file is read into an unnamed file beside the output; should that file lose the room for
// its pages before they are rewritten, the rewrite says so instead of the program dying.
TEST_F(TextFileTest, RewriteReportsBytesThatCanNoLongerBeTouched)
{
    if (test_support::busErrorsUncatchable != nullptr) {
        GTEST_SKIP() << test_support::busErrorsUncatchable;
    }
    test_support::makeSparseFile("big.txt", static_cast<off_t>(fileBackedFrom));
    TextFile file;
    ASSERT_TRUE(file.prepareSave("LinText.txt").ok());
    ASSERT_TRUE(file.load("big.txt").ok());
    // The unnamed file is the one open file in this folder that has no name.
    int unnamed = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string target = std::filesystem::read_symlink(entry.path()).string();
        if (target.starts_with(std::filesystem::current_path().string() + "/#")) {
            unnamed = std::stoi(entry.path().filename().string());
        }
    }
    if (unnamed < 0) {
        GTEST_SKIP() << "the big file is not held in an unnamed file here";
    }
    ASSERT_EQ(::ftruncate(unnamed, 0), 0);
    EXPECT_FALSE(
        file.rewrite([](std::span<std::byte> bytes) noexcept { return convertLineEnds(bytes); }));
}

// Where a read into the unnamed file fails for want of its pages (EFAULT, as on a copy-on-write
// file system short of room), the file is read into memory instead.
TEST_F(TextFileTest, ReadsIntoMemoryWhereTheUnnamedFileCannotTakeTheBytes)
{
    test_support::makeSparseFile("big.txt", static_cast<off_t>(fileBackedFrom));
    TextFile file;
    ASSERT_TRUE(file.prepareSave("LinText.txt").ok());
    constexpr std::array reads{long{__NR_read}};
    bool faulted = false;
    LoadOutcome loaded;
    if (!test_support::answerCallsOf([&] { loaded = file.load("big.txt"); }, reads,
                                     [&faulted](const test_support::AnnouncedCall&) {
                                         return std::exchange(faulted, true) ? 0 : EFAULT;
                                     })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_TRUE(faulted);
    EXPECT_TRUE(loaded.ok()) << describeLoadFailure("big.txt", loaded);
    EXPECT_EQ(file.size(), static_cast<std::int32_t>(fileBackedFrom));
}

TEST_F(TextFileTest, LoadReportsWhenMemoryRunsOut)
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
        TextFile file;
        // Room for what the process already uses and a little more, but not for the buffer.
        if (!test_support::limitAddressSpaceTo(size / 4)) {
            return false;
        }
        return file.load("big.txt") == LoadOutcome{LoadOutcome::Problem::noMemory} &&
               file.size() == 0;
    }));
}

class SaveFailureTest : public TextFileTest {
protected:
    void SetUp() override
    {
        writeFile("in.txt", std::string(100000, 'x'));
        writeFile("LinText.txt", "earlier");
        ASSERT_TRUE(file.load("in.txt").ok());
    }

    // Only the input and the earlier output are left, the latter unchanged.
    static void expectNothingChanged()
    {
        EXPECT_EQ(readFile("LinText.txt"), "earlier");
        EXPECT_EQ(entriesIn("."), 2U);
    }

    TextFile file;
};

TEST_F(SaveFailureTest, ReportsADirectoryInTheWay)
{
    fs::remove("LinText.txt");
    fs::create_directory("LinText.txt");
    EXPECT_EQ(file.save("LinText.txt").error, EISDIR);
    EXPECT_TRUE(fs::is_directory("LinText.txt"));
    EXPECT_EQ(entriesIn("."), 2U);
}

TEST_F(SaveFailureTest, ReportsAFileSizeLimit)
{
    EXPECT_TRUE(passesInChild([] {
        if (!test_support::limitFileSize(4096)) {
            return false;
        }
        TextFile limited;
        return limited.load("in.txt").ok() && limited.save("LinText.txt").error == EFBIG;
    }));
    expectNothingChanged();
}

TEST_F(SaveFailureTest, ReportsAFullDisk)
{
    // A small file system of its own.
    const test_support::MountedRun run =
        test_support::runWithOwnMounts(test_support::enterSmallFileSystem, [this] {
            writeFile("LinText.txt", "earlier");
            const SaveOutcome saved = file.save("LinText.txt");
            if (saved.error != ENOSPC) {
                return "the save gave " + describeSaveFailure("LinText.txt", saved);
            }
            if (readFile("LinText.txt") != "earlier" || entriesIn(".") != 1) {
                return std::string("the earlier file changed, or something was left behind");
            }
            return std::string();
        });
    if (!run.mounted) {
        GTEST_SKIP() << "mounting a small file system is not permitted here";
    }
    EXPECT_EQ(run.problems, "");
}

TEST_F(SaveFailureTest, NamesATemporaryFileThatCouldNotBeRemoved)
{
    ASSERT_EQ(::mkdir("locked", 0755), 0);
    constexpr int failedAsExpected = 0;
    constexpr int cannotStop = 2;
    const int status = test_support::waitForChild(test_support::startChild([] {
        // The write fails at the size limit, and by then the folder lets no name go.
        if (!test_support::limitFileSize(4096)) {
            ::_exit(1);
        }
        TextFile limited;
        SaveOutcome failure;
        bool locked = false;
        if (!limited.load("in.txt").ok()) {
            ::_exit(1);
        }
        if (!test_support::stopAtFirstWrite([&] { failure = limited.save("locked/LinText.txt"); },
                                            [&locked](int) {
                                                locked = test_support::setInodeFlag(
                                                    "locked", FS_APPEND_FL, true);
                                            })) {
            ::_exit(cannotStop);
        }
        const std::regex temporaryName("LinText\\.txt\\.partial-[a-z0-9]+");
        ::_exit(locked && failure.error == EFBIG && failure.removalError == EPERM &&
                        std::regex_match(failure.leftBehind, temporaryName)
                    ? failedAsExpected
                    : 1);
    }));
    if (!test_support::setInodeFlag("locked", FS_APPEND_FL, false)) {
        GTEST_SKIP() << "folders cannot be made append-only here (needs root and ext4 or alike)";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannotStop) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == failedAsExpected) << status;
    EXPECT_EQ(entriesIn("locked"), 1U);
}

TEST_F(SaveFailureTest, ReportsAFolderThatIsNotThere)
{
    EXPECT_EQ(file.save("missing/LinText.txt").error, ENOENT);
    expectNothingChanged();
}

}  // namespace
}  // namespace corvale
