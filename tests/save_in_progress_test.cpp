/*
 * Checks what a save leaves on disk, both when it succeeds and when it fails. Most tests load an
 * input file into a save, commit it, then compare the outcome's error, the text under the output
 * name and the number of entries in the folder. The entry count matters as much as the text, since
 * a temporary file left behind shows only there. Tests that limit file size do so in a child
 * process, and the full disk is a small file system mounted for that test.
 */
#include "corvale/save/save_in_progress.h"

#include "dialogue/failure_report.h"
#include "test_support.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvale {
namespace {

namespace fs = std::filesystem;
using test_support::entriesIn;
using test_support::passesInChild;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

// Loads `input` into a save under `output` and commits it.
SaveOutcome copyInto(const std::string& input, const std::string& output)
{
    // Holds the reason when no save could be begun or loaded; the caller then gets this instead of
    // a commit's outcome.
    SaveOutcome begun;
    std::optional<SaveInProgress> save = test_support::loadedFor(output, input, begun);
    return save ? test_support::asSaveOutcome(save->commit()) : begun;
}

class SaveInProgressTest : public ::testing::Test {
protected:
    // The tests use relative names and count the entries of ".", so they rely on this being the
    // current folder while they run.
    ScratchDirectory scratch;
};

TEST_F(SaveInProgressTest, SavesAnEmptyFileEmpty)
{
    writeFile("empty.txt", "");
    ASSERT_TRUE(copyInto("empty.txt", "out.txt").ok());
    EXPECT_TRUE(fs::exists("out.txt"));
    EXPECT_EQ(fs::file_size("out.txt"), 0U);
}

TEST_F(SaveInProgressTest, ReplacesAnEarlierFileAndLeavesNothingElse)
{
    writeFile("in.txt", "new");
    writeFile("out.txt", "an older and longer content");
    SaveOutcome begun;
    std::optional<SaveInProgress> save = test_support::loadedFor("out.txt", "in.txt", begun);
    ASSERT_TRUE(save);
    ASSERT_TRUE(save->commit().ok());
    EXPECT_EQ(readFile("out.txt"), "new");
    // in.txt and out.txt; a leftover temporary file would be a third.
    EXPECT_EQ(entriesIn("."), 2U);
    // The bytes were handed over to the saved file: nothing here can change it any more.
    const std::string more = "more";
    EXPECT_EQ(save->write({reinterpret_cast<const std::byte*>(more.data()), more.size()}).error(),
              EALREADY);
    EXPECT_EQ(save->commit().error(), EALREADY);
    EXPECT_EQ(readFile("out.txt"), "new");
}

TEST_F(SaveInProgressTest, SavedFileHasThePermissionsOfAPlainCreate)
{
    writeFile("in.txt", "x");
    // A plain create asks for 0666, and 0666 without the bits of 027 is 0640. The mask belongs to
    // the whole process, so it is put back before the first ASSERT, which could leave the test
    // early.
    const mode_t previous = ::umask(027);
    const SaveOutcome saved = copyInto("in.txt", "out.txt");
    ::umask(previous);
    ASSERT_TRUE(saved.ok());
    struct stat status {};
    ASSERT_EQ(::stat("out.txt", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640U);
}

class SaveFailureTest : public SaveInProgressTest {
protected:
    void SetUp() override
    {
        // Far more than the 4096 bytes the size limit tests allow, so their writes must fail.
        writeFile("in.txt", std::string(100000, 'x'));
        writeFile("LinText.txt", "earlier");
    }

    // Only the input and the earlier output are left, the latter unchanged.
    static void expectNothingChanged()
    {
        EXPECT_EQ(readFile("LinText.txt"), "earlier");
        EXPECT_EQ(entriesIn("."), 2U);
    }
};

TEST_F(SaveFailureTest, ReportsADirectoryInTheWay)
{
    fs::remove("LinText.txt");
    fs::create_directory("LinText.txt");
    EXPECT_EQ(copyInto("in.txt", "LinText.txt").error(), EISDIR);
    EXPECT_TRUE(fs::is_directory("LinText.txt"));
    // in.txt and the directory itself, which took the earlier file's place.
    EXPECT_EQ(entriesIn("."), 2U);
}

TEST_F(SaveFailureTest, ReportsAFileSizeLimit)
{
    EXPECT_TRUE(passesInChild([] {
        if (!test_support::limitFileSize(4096)) {
            return false;
        }
        return copyInto("in.txt", "LinText.txt").error() == EFBIG;
    }));
    expectNothingChanged();
}

TEST_F(SaveFailureTest, ReportsAFullDisk)
{
    // Read before the mounts change, because the test then works in another file system, where the
    // earlier file has to be written again.
    const std::string input = readFile("in.txt");
    // A small file system of its own; the bytes held apart from it until the save is made.
    const test_support::MountedRun run =
        test_support::runWithOwnMounts(test_support::enterSmallFileSystem, [&input] {
            writeFile("LinText.txt", "earlier");
            const SaveOutcome saved =
                test_support::saveText("LinText.txt", test_support::Source::temporaryFolder, input);
            if (saved.error() != ENOSPC) {
                return "the save gave " + test_support::describe(saved);
            }
            if (readFile("LinText.txt") != "earlier" || entriesIn(".") != 1) {
                // An empty string means success. The type is spelled out because all returns of
                // the lambda must deduce the same one.
                return std::string("the earlier file changed, or something was left behind");
            }
            return std::string();
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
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
        SaveOutcome saved;
        // Begun and loaded before the limit is set, so that only the commit can run into it.
        std::optional<SaveInProgress> save = test_support::loadedFor(
            "locked/LinText.txt", "in.txt", saved, test_support::Source::temporaryFolder);
        if (!save || !test_support::limitFileSize(4096)) {
            ::_exit(1);
        }
        bool locked = false;
        if (!test_support::stopAtFirstWrite(
                [&] { saved = test_support::asSaveOutcome(save->commit()); },
                [&locked](int) {
                    // In an append-only folder names can be added but not removed or renamed:
                    // removing the temporary file then fails with EPERM.
                    locked = test_support::setInodeFlag("locked", FS_APPEND_FL, true);
                })) {
            ::_exit(cannotStop);
        }
        // Must match the whole of leftBehind, so a name with "locked/" before it would fail.
        const std::regex temporaryName("LinText\\.txt\\.partial-[a-z0-9]+");
        ::_exit(locked && !saved.ok() && saved.error() == EFBIG &&
                        saved.problem().removalError == EPERM &&
                        std::regex_match(saved.problem().leftBehind, temporaryName)
                    ? failedAsExpected
                    : 1);
    }));
    // Cleared before any skip or check can end the test, since the folder's contents cannot be
    // deleted while it is set.
    if (!test_support::setInodeFlag("locked", FS_APPEND_FL, false)) {
        GTEST_SKIP() << "folders cannot be made append-only here (needs root and ext4 or alike)";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == cannotStop) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == failedAsExpected) << status;
    // The temporary file alone: no LinText.txt was there before, and the failed save made none.
    EXPECT_EQ(entriesIn("locked"), 1U);
}

TEST_F(SaveFailureTest, ReportsAFolderThatIsNotThere)
{
    EXPECT_EQ(copyInto("in.txt", "missing/LinText.txt").error(), ENOENT);
    expectNothingChanged();
}

}  // namespace
}  // namespace corvale
