#include "file_replacement.h"

#include "byte_buffer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {
namespace {

using testing::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using testing::entriesIn;
using testing::readFile;
using testing::ScratchDirectory;
using testing::writeFile;

const std::string newText = "new text\n";

// The two ways new content arrives: as bytes in memory, and as an unnamed file beside the target
// that already holds them.
enum class Source { memory, unnamedFile };

// Replaces `name` with the new text, held the way `source` says.
int replaceWithNewText(const std::string& name, Source source)
{
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(newText.data()),
                                           newText.size());
    if (source == Source::memory) {
        return replaceFile(name, {bytes, -1});
    }
    // The unnamed file is made in the directory of the file it replaces, as loading does.
    const fs::path directory = fs::path(name).parent_path();
    std::optional<ByteBuffer> buffer =
        ByteBuffer::allocateAsFile(directory.empty() ? "." : directory.string(), newText.size());
    if (!buffer) {
        return -1;
    }
    std::memcpy(buffer->data(), newText.data(), newText.size());
    return replaceFile(name, {std::span(buffer->data(), buffer->size()), buffer->file()});
}

struct stat statusOf(const std::string& name)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + name);
    }
    return status;
}

struct KeptMode {
    const char* name;
    mode_t mode;
    Source source;
};

class KeptModeTest : public ::testing::TestWithParam<KeptMode> {
protected:
    void SetUp() override { previousMask = ::umask(022); }
    void TearDown() override { ::umask(previousMask); }

    ScratchDirectory scratch;
    mode_t previousMask = 0;
};

TEST_P(KeptModeTest, ReplacedFileKeepsItsPermissionBits)
{
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chmod("LinText.txt", GetParam().mode), 0);
    ASSERT_EQ(replaceWithNewText("LinText.txt", GetParam().source), 0);
    EXPECT_EQ(readFile("LinText.txt"), newText);
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, GetParam().mode);
    EXPECT_EQ(entriesIn("."), 1U);
}

const KeptMode keptModes[] = {
    {"OwnerOnly", 0600, Source::memory},  {"OwnerOnlyUnnamed", 0600, Source::unnamedFile},
    {"GroupReads", 0640, Source::memory}, {"GroupReadsUnnamed", 0640, Source::unnamedFile},
    {"ReadOnly", 0444, Source::memory},   {"ReadOnlyUnnamed", 0444, Source::unnamedFile},
    {"Executable", 0755, Source::memory}, {"ExecutableUnnamed", 0755, Source::unnamedFile},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptModeTest, ::testing::ValuesIn(keptModes), testing::rowName);

class FileReplacementTest : public ::testing::TestWithParam<Source> {
protected:
    ScratchDirectory scratch;
};

TEST_P(FileReplacementTest, NewFileGetsThePermissionsOfAPlainCreate)
{
    const mode_t previous = ::umask(027);
    const int error = replaceWithNewText("LinText.txt", GetParam());
    ::umask(previous);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, 0640U);
}

TEST_P(FileReplacementTest, KeepsTheOwnerAndGroupOfAnotherUsersFile)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    constexpr uid_t otherUser = 4321;
    constexpr gid_t otherGroup = 4322;
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chown("LinText.txt", otherUser, otherGroup), 0);
    ASSERT_EQ(replaceWithNewText("LinText.txt", GetParam()), 0);
    EXPECT_EQ(readFile("LinText.txt"), newText);
    EXPECT_EQ(statusOf("LinText.txt").st_uid, otherUser);
    EXPECT_EQ(statusOf("LinText.txt").st_gid, otherGroup);
}

TEST_P(FileReplacementTest, WritesThroughASymbolicLinkInTheTargetsOwnDirectory)
{
    fs::create_directory("elsewhere");
    writeFile("elsewhere/target.txt", "earlier");
    fs::create_symlink("elsewhere/target.txt", "LinText.txt");
    ASSERT_EQ(replaceWithNewText("LinText.txt", GetParam()), 0);
    EXPECT_TRUE(fs::is_symlink("LinText.txt"));
    EXPECT_EQ(readFile("elsewhere/target.txt"), newText);
    EXPECT_EQ(entriesIn("."), 2U);
    EXPECT_EQ(entriesIn("elsewhere"), 1U);
}

TEST_P(FileReplacementTest, FollowsAChainOfLinksAndCreatesADanglingLinksTarget)
{
    fs::create_directory("elsewhere");
    fs::create_symlink("target.txt", "elsewhere/relative");
    fs::create_symlink("elsewhere/relative", "LinText.txt");
    ASSERT_EQ(replaceWithNewText("LinText.txt", GetParam()), 0);
    EXPECT_TRUE(fs::is_symlink("LinText.txt"));
    EXPECT_TRUE(fs::is_symlink("elsewhere/relative"));
    EXPECT_EQ(readFile("elsewhere/target.txt"), newText);
}

TEST_P(FileReplacementTest, ReportsALoopOfLinksAndLeavesThemAlone)
{
    fs::create_symlink("LinText.txt", "other");
    fs::create_symlink("other", "LinText.txt");
    EXPECT_EQ(replaceWithNewText("LinText.txt", GetParam()), ELOOP);
    EXPECT_EQ(entriesIn("."), 2U);
    EXPECT_TRUE(fs::is_symlink("LinText.txt"));
}

INSTANTIATE_TEST_SUITE_P(Sources, FileReplacementTest,
                         ::testing::Values(Source::memory, Source::unnamedFile),
                         [](const auto& source) {
                             return std::string(source.param == Source::memory ? "Memory"
                                                                               : "UnnamedFile");
                         });

}  // namespace
}  // namespace corvale
