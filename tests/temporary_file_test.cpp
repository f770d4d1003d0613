#include "save/temporary_file.h"

#include "test_support.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace corvale {
namespace {

namespace fs = std::filesystem;
using test_support::entriesIn;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::statusOf;
using test_support::writeFile;

class TemporaryFileTest : public ::testing::Test {
protected:
    // A temporary file beside "LinText.txt" that holds "new"; false where none can be made.
    bool make()
    {
        const Outcome<void> made = TemporaryFile::make(
            folder.get(), "LinText.txt", temporary,
            [this](const std::string& candidate, FileDescriptor& file) {
                file = FileDescriptor(::openat(folder.get(), candidate.c_str(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                return fromCall(file.get());
            });
        return made.ok() && ::write(temporary->descriptor(), "new", 3) == 3 &&
               temporary->close().ok();
    }

    ScratchDirectory scratch;
    FileDescriptor folder{::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::optional<TemporaryFile> temporary;
};

TEST_F(TemporaryFileTest, IsMadeUnderARandomNameAndRemovedWhenLetGo)
{
    ASSERT_TRUE(make());
    const std::string name = temporary->temporaryName();
    EXPECT_TRUE(name.starts_with("LinText.txt.partial-")) << name;
    EXPECT_EQ(name.size(), std::string("LinText.txt.partial-").size() + 12);
    EXPECT_EQ(readFile(name), "new");
    temporary.reset();
    EXPECT_EQ(entriesIn("."), 0U);
}

// The names of many saves take their randomness from the kernel many at a time, and no two get
// the same bytes: a hundred names, whose random letters all differ, from four calls.
TEST(RandomNamesTest, GiveEachNameBytesOfItsOwnFromFewCalls)
{
    RandomNames names;
    std::set<std::string> made;
    constexpr std::array calls{long{__NR_getrandom}};
    int drawn = 0;
    const bool stopped = test_support::answerCallsOf(
        [&] {
            for (int name = 0; name < 100; ++name) {
                made.insert(randomName("LinText.txt", names.next()));
            }
        },
        calls,
        [&drawn](const test_support::AnnouncedCall&) {
            ++drawn;
            return 0;
        });
    if (!stopped) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_EQ(made.size(), 100U);
    EXPECT_EQ(drawn, 4);
    EXPECT_EQ(made.count(randomName("LinText.txt", RandomNames::Bytes{})), 0U);
}

TEST_F(TemporaryFileTest, TakesAFreeNameButNotOneTakenMeanwhile)
{
    ASSERT_TRUE(make());
    writeFile("taken.txt", "another's");
    EXPECT_EQ(temporary->takeFreeName("taken.txt").error(), EEXIST);
    EXPECT_EQ(readFile("taken.txt"), "another's");
    EXPECT_TRUE(temporary->takeFreeName("LinText.txt").ok());
    temporary.reset();
    EXPECT_EQ(readFile("LinText.txt"), "new");
    EXPECT_EQ(entriesIn("."), 2U);
}

TEST_F(TemporaryFileTest, ReplacesTheFileExpectedAndRemovesIt)
{
    writeFile("LinText.txt", "earlier");
    // The mode the new file is made with, as a save gives it the old one's.
    ASSERT_EQ(::chmod("LinText.txt", 0600), 0);
    const struct stat expected = statusOf("LinText.txt");
    ASSERT_TRUE(make());
    const Outcome<std::optional<LeftBehind>> replaced =
        temporary->replace("LinText.txt", expected, expected.st_ctim);
    ASSERT_TRUE(replaced.ok());
    temporary.reset();
    EXPECT_EQ(readFile("LinText.txt"), "new");
    EXPECT_EQ(entriesIn("."), 1U);
    EXPECT_FALSE(replaced.value());
}

// Where the old file, under the temporary name after the exchange, can neither be removed nor
// given its name back, the new file keeps the name, and the outcome says what is left behind.
TEST_F(TemporaryFileTest, SaysWhatIsLeftWhereTheOldFileCanNeitherGoNorGetItsNameBack)
{
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chmod("LinText.txt", 0600), 0);
    const struct stat expected = statusOf("LinText.txt");
    ASSERT_TRUE(make());
    const std::string name = temporary->temporaryName();
    std::optional<Outcome<std::optional<LeftBehind>>> replaced;
    const std::array calls{long{__NR_unlinkat}, long{__NR_renameat2}};
    int exchanges = 0;
    if (!test_support::answerCallsOf(
            [&] {
                replaced.emplace(temporary->replace("LinText.txt", expected, expected.st_ctim));
            },
            calls,
            [&](const test_support::AnnouncedCall& call) {
                // The removal fails, and so does the exchange that would undo the first.
                return call.number == __NR_unlinkat || ++exchanges > 1 ? EIO : 0;
            })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_TRUE(replaced && replaced->ok());
    ASSERT_TRUE(replaced->value());
    EXPECT_EQ(replaced->value()->name, name);
    EXPECT_EQ(replaced->value()->error, EIO);
    temporary.reset();
    EXPECT_EQ(readFile("LinText.txt"), "new");
    EXPECT_EQ(readFile(name), "earlier");
}

// A mode given to the old file after its change time was last seen, right before the exchange,
// is not lost: the new file does not have it, so the names go back.
TEST_F(TemporaryFileTest, GivesTheNameBackWhereTheOldFileGotAnotherModeAtTheLastMoment)
{
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chmod("LinText.txt", 0640), 0);
    const struct stat expected = statusOf("LinText.txt");
    ASSERT_TRUE(make());
    EXPECT_EQ(temporary->replace("LinText.txt", expected, expected.st_ctim).error(), EAGAIN);
    temporary.reset();
    EXPECT_EQ(readFile("LinText.txt"), "earlier");
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 0777, 0640U);
    EXPECT_EQ(entriesIn("."), 1U);
}

// The attributes of two files compared: the same where both have the same `user.*` ones.
TEST_F(TemporaryFileTest, ComparesUserAttributesByNameAndValue)
{
    writeFile("old.txt", "earlier");
    writeFile("new.txt", "new");
    if (::setxattr("old.txt", "user.a", "1", 1, 0) != 0) {
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
    const FileDescriptor old(::open("old.txt", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(sameUserAttributes(old.get(), folder.get(), "new.txt"));
    // Made without attributes, the new file lacks the old one's all the same.
    EXPECT_FALSE(sameUserAttributes(old.get(), folder.get(), "new.txt", true));
    ASSERT_EQ(::setxattr("new.txt", "user.a", "2", 1, 0), 0);
    EXPECT_FALSE(sameUserAttributes(old.get(), folder.get(), "new.txt"));
    ASSERT_EQ(::setxattr("new.txt", "user.a", "1", 1, 0), 0);
    EXPECT_TRUE(sameUserAttributes(old.get(), folder.get(), "new.txt"));
    ASSERT_EQ(::setxattr("new.txt", "user.b", "", 0, 0), 0);
    EXPECT_FALSE(sameUserAttributes(old.get(), folder.get(), "new.txt"));
}

struct Meanwhile {
    const char* name;
    // What happens to "LinText.txt" after the save took note of it.
    void (*change)();
    // What "LinText.txt" holds after the refused exchange.
    const char* holds;
    // The old file's change time when its metadata was kept is a second before the one it has:
    // it changed since (a change in the same clock tick would not show).
    bool changedSinceKept = false;
};

class ReplacedMeanwhileTest : public TemporaryFileTest,
                              public ::testing::WithParamInterface<Meanwhile> {};

// Where the name no longer leads to the file the save took note of, or that file changed since,
// the names go back as they were and the save is to start again.
TEST_P(ReplacedMeanwhileTest, GivesTheNameBackAndSaysToStartAgain)
{
    writeFile("LinText.txt", "earlier");
    const struct stat expected = statusOf("LinText.txt");
    GetParam().change();
    struct timespec keptAt = expected.st_ctim;
    keptAt.tv_sec -= GetParam().changedSinceKept ? 1 : 0;
    ASSERT_TRUE(make());
    EXPECT_EQ(temporary->replace("LinText.txt", expected, keptAt).error(), EAGAIN);
    temporary.reset();
    EXPECT_EQ(readFile("LinText.txt"), GetParam().holds);
}

const Meanwhile meanwhile[] = {
    {"AnotherFileTookTheName",
     [] {
         writeFile("other.txt", "another's");
         fs::rename("other.txt", "LinText.txt");
     },
     "another's"},
    {"TheOldFileGainedALink", [] { fs::create_hard_link("LinText.txt", "link.txt"); }, "earlier"},
    {"TheOldFileChangedSinceItsMetadataWasKept", [] {}, "earlier", true},
};

INSTANTIATE_TEST_SUITE_P(Table, ReplacedMeanwhileTest, ::testing::ValuesIn(meanwhile),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
