#include "corvale/save/save_in_progress.h"

#include "corvale/system/byte_buffer.h"
#include "dialogue/failure_report.h"
#include "test_support.h"

#include <acl/libacl.h>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <regex>
#include <set>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <system_error>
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

const std::string newText = "new text\n";

// Users and a group that exist nowhere, for files that belong to someone else.
constexpr uid_t otherUser = 4321;
constexpr gid_t otherGroup = 4322;
constexpr uid_t thirdUser = 4323;
constexpr uid_t memberOfOtherGroup = 4324;

using test_support::saveText;
using test_support::Source;
using test_support::sourceName;

using test_support::aclOf;
using test_support::attributeOf;
using test_support::describe;
using test_support::reason;
using test_support::setAcl;
using test_support::statusOf;

// Whether `user`, a member of `group` alone, can open `path` for reading.
bool readableBy(const fs::path& path, uid_t user, gid_t group)
{
    return passesInChild([&] {
        return ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0 &&
               ::open(path.c_str(), O_RDONLY) >= 0;
    });
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// Sets an inode flag (chattr) on a folder for as long as it lives.
class InodeFlag {
public:
    InodeFlag(fs::path folder, int added)
        : path(std::move(folder)), flag(added), set(test_support::setInodeFlag(path, flag, true))
    {
    }
    InodeFlag(const InodeFlag&) = delete;
    InodeFlag& operator=(const InodeFlag&) = delete;
    ~InodeFlag()
    {
        if (set) {
            static_cast<void>(test_support::setInodeFlag(path, flag, false));
        }
    }
    [[nodiscard]] bool isSet() const noexcept { return set; }

private:
    fs::path path;
    int flag;
    bool set;
};

// What a file was like when the first byte was written to it.
struct FileAtFirstWrite {
    bool seen = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string acl;
};

// The state of the open file `file` now.
FileAtFirstWrite stateOf(int file)
{
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return {};
    }
    return {true, status.st_mode & 07777, status.st_uid, status.st_gid,
            aclOf("/proc/self/fd/" + std::to_string(file))};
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
    ASSERT_EQ(describe(saveText("LinText.txt", GetParam().source)), "saved");
    EXPECT_EQ(readFile("LinText.txt"), newText);
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, GetParam().mode);
    EXPECT_EQ(entriesIn("."), 1U);
}

const KeptMode keptModes[] = {
    {"OwnerOnly", 0600, Source::temporaryFolder},  {"OwnerOnlyUnnamed", 0600, Source::unnamedFile},
    {"GroupReads", 0640, Source::temporaryFolder}, {"GroupReadsUnnamed", 0640, Source::unnamedFile},
    {"ReadOnly", 0444, Source::temporaryFolder},   {"ReadOnlyUnnamed", 0444, Source::unnamedFile},
    {"Executable", 0755, Source::temporaryFolder}, {"ExecutableUnnamed", 0755, Source::unnamedFile},
    {"SetUserId", 04755, Source::temporaryFolder}, {"SetUserIdUnnamed", 04755, Source::unnamedFile},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptModeTest, ::testing::ValuesIn(keptModes),
                         test_support::rowName);

class FileReplacementTest : public ::testing::TestWithParam<Source> {
protected:
    ScratchDirectory scratch;
};

TEST_P(FileReplacementTest, KeepsTheOwnerAndGroupOfAnotherUsersFile)
{
    if (!isRoot()) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chown("LinText.txt", otherUser, otherGroup), 0);
    ASSERT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
    EXPECT_EQ(readFile("LinText.txt"), newText);
    EXPECT_EQ(statusOf("LinText.txt").st_uid, otherUser);
    EXPECT_EQ(statusOf("LinText.txt").st_gid, otherGroup);
}

TEST_P(FileReplacementTest, WritesThroughASymbolicLinkInTheTargetsOwnDirectory)
{
    fs::create_directory("elsewhere");
    writeFile("elsewhere/target.txt", "earlier");
    fs::create_symlink("elsewhere/target.txt", "LinText.txt");
    ASSERT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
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
    ASSERT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
    EXPECT_TRUE(fs::is_symlink("LinText.txt"));
    EXPECT_TRUE(fs::is_symlink("elsewhere/relative"));
    EXPECT_EQ(readFile("elsewhere/target.txt"), newText);
}

TEST_P(FileReplacementTest, ReportsALoopOfLinksAndLeavesThemAlone)
{
    fs::create_symlink("LinText.txt", "other");
    fs::create_symlink("other", "LinText.txt");
    EXPECT_EQ(describe(saveText("LinText.txt", GetParam())), reason(ELOOP));
    EXPECT_EQ(entriesIn("."), 2U);
    EXPECT_TRUE(fs::is_symlink("LinText.txt"));
}

TEST_P(FileReplacementTest, FollowsFortyLinksAsTheKernelDoesButNotFortyOne)
{
    // link1 leads to link2 and so on; link40 and link41 lead to the file.
    constexpr int kernelLimit = 40;
    writeFile("target.txt", "earlier");
    for (int link = 1; link <= kernelLimit + 1; ++link) {
        fs::create_symlink(link == kernelLimit + 1 ? "target.txt"
                                                   : "link" + std::to_string(link + 1),
                           "link" + std::to_string(link));
    }
    EXPECT_EQ(describe(saveText("link2", GetParam())), "saved");
    EXPECT_EQ(readFile("target.txt"), newText);
    EXPECT_EQ(describe(saveText("link1", GetParam())), reason(ELOOP));
}

TEST_P(FileReplacementTest, SavesThroughALinkToTheLongestName)
{
    const std::string longest(250, 'n');
    writeFile(longest, "earlier");
    fs::create_symlink(longest, "LinText.txt");
    ASSERT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
    EXPECT_EQ(readFile(longest), newText);
    EXPECT_EQ(entriesIn("."), 2U);
}

// Temporary names found taken, as by someone who made them in advance: the kernel is told to
// fail that many of the save's exclusive creates with EEXIST.
struct TakenNames {
    const char* name;
    int taken;
    // "saved", or the reason the save fails.
    std::string expected;
};

class TakenTemporaryNameTest : public ::testing::TestWithParam<TakenNames> {
protected:
    ScratchDirectory scratch;
};

TEST_P(TakenTemporaryNameTest, TriesAnotherUpToAHundredTimes)
{
    writeFile("LinText.txt", "earlier");
    constexpr std::array opens{long{__NR_openat}};
    int excluded = 0;
    SaveOutcome outcome;
    if (!test_support::answerCallsOf(
            [&outcome] { outcome = saveText("LinText.txt", Source::temporaryFolder); }, opens,
            [&excluded](const test_support::AnnouncedCall& call) {
                const bool exclusive = (call.arguments[2] & O_EXCL) != 0;
                return exclusive && excluded++ < GetParam().taken ? EEXIST : 0;
            })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_EQ(describe(outcome), GetParam().expected);
    EXPECT_EQ(readFile("LinText.txt"), outcome.ok() ? newText : "earlier");
    EXPECT_EQ(entriesIn("."), 1U);
}

const TakenNames takenNames[] = {
    {"NinetyNineTaken", 99, "saved"},
    {"AllHundredTaken", 100, reason(EEXIST)},
};

INSTANTIATE_TEST_SUITE_P(Table, TakenTemporaryNameTest, ::testing::ValuesIn(takenNames),
                         test_support::rowName);

// What the name comes to lead to between the preparation of a save and its commit, as another
// process of the same user may make it.
struct ChangedMeanwhile {
    const char* name;
    // Whether LinText.txt is there when the save is prepared.
    bool oldFile;
    std::function<void()> change;
    // "saved", or the reason the save fails.
    std::string expected;
    // What is wrong after the save; "" where all is well.
    std::function<std::string()> check;
};

class ChangedMeanwhileTest : public ::testing::TestWithParam<std::tuple<ChangedMeanwhile, Source>> {
protected:
    ScratchDirectory scratch;
};

TEST_P(ChangedMeanwhileTest, SavesWhatTheNameLeadsToWhenItTakesIt)
{
    const auto& [changed, source] = GetParam();
    if (changed.oldFile) {
        writeFile("LinText.txt", "earlier");
        ASSERT_EQ(::chmod("LinText.txt", 0640), 0);
    }
    std::optional<SaveInProgress> save = test_support::begunWith("LinText.txt", newText, (source));
    ASSERT_TRUE(save);
    changed.change();
    EXPECT_EQ(describe(save->commit()), changed.expected);
    EXPECT_EQ(changed.check(), "");
}

std::string unlessTrue(bool holds, const char* problem)
{
    return holds ? "" : problem;
}

const ChangedMeanwhile changesMeanwhile[] = {
    {"FileWithTwoNamesTakesAFreeName", false,
     [] {
         writeFile("LinText.txt", "someone else's");
         fs::create_hard_link("LinText.txt", "other name");
     },
     "saved",
     [] {
         return unlessTrue(readFile("LinText.txt") == newText && readFile("other name") == newText,
                           "not written into the file that took the name");
     }},
    {"NamedPipeTakesTheName", true,
     [] {
         fs::rename("LinText.txt", "moved");
         ::mkfifo("LinText.txt", 0644);
     },
     "not a regular file",
     [] {
         return unlessTrue(fs::is_fifo("LinText.txt") && readFile("moved") == "earlier" &&
                               entriesIn(".") == 2,
                           "the pipe was replaced, or something changed or was left");
     }},
    {"AnotherFileTakesTheName", true,
     [] {
         writeFile("theirs", "theirs");
         ::chmod("theirs", 0604);
         fs::rename("theirs", "LinText.txt");
     },
     "saved",
     [] {
         return unlessTrue(readFile("LinText.txt") == newText &&
                               (statusOf("LinText.txt").st_mode & 07777) == 0604 &&
                               entriesIn(".") == 1,
                           "the new file does not have what the file it replaced had");
     }},
    {"LinkTakesTheName", true,
     [] {
         fs::create_directory("elsewhere");
         writeFile("elsewhere/target.txt", "target");
         fs::remove("LinText.txt");
         fs::create_symlink("elsewhere/target.txt", "LinText.txt");
     },
     "saved",
     [] {
         return unlessTrue(fs::is_symlink("LinText.txt") &&
                               readFile("elsewhere/target.txt") == newText,
                           "the link was replaced, or its target not written");
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, ChangedMeanwhileTest,
                         ::testing::Combine(::testing::ValuesIn(changesMeanwhile),
                                            ::testing::Values(Source::temporaryFolder,
                                                              Source::unnamedFile)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    sourceName(std::get<1>(row.param));
                         });

// Links of procfs stand for a process's folder or open file, whatever their text says: the
// kernel follows them to that object, and so does a save. Here the text leads to a decoy.
class ProcLinkTest : public ::testing::TestWithParam<Source> {
protected:
    ScratchDirectory scratch;
};

TEST_P(ProcLinkTest, FollowsAnOpenFileThatLostItsNameToTheFileItself)
{
    writeFile("victim", "earlier");
    const int file = ::open("victim", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    fs::remove("victim");
    writeFile("victim (deleted)", "decoy");
    const SaveOutcome outcome = saveText("/proc/self/fd/" + std::to_string(file), GetParam());
    std::array<char, 64> held{};
    const ssize_t size = ::pread(file, held.data(), held.size(), 0);
    ::close(file);
    EXPECT_EQ(describe(outcome), "saved");
    EXPECT_EQ(std::string(held.data(), static_cast<std::size_t>(std::max<ssize_t>(size, 0))),
              newText);
    EXPECT_EQ(readFile("victim (deleted)"), "decoy");
    EXPECT_EQ(entriesIn("."), 1U);
}

TEST_P(ProcLinkTest, FollowsTheFolderOfAProcessToThatFolderEvenWhereItIsGone)
{
    ASSERT_EQ(::mkdir("gone", 0755), 0);
    std::array<int, 2> ready{};
    ASSERT_EQ(::pipe(ready.data()), 0);
    const pid_t sitter = test_support::startChild([&ready] {
        if (::chdir("gone") == 0) {
            static_cast<void>(::write(ready[1], "x", 1));
            ::pause();
        }
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(::rmdir("gone"), 0);
    const std::string decoy = fs::current_path().string() + "/gone (deleted)";
    ASSERT_EQ(::mkdir(decoy.c_str(), 0755), 0);
    const SaveOutcome outcome =
        saveText("/proc/" + std::to_string(sitter) + "/cwd/LinText.txt", GetParam());
    ::kill(sitter, SIGKILL);
    static_cast<void>(test_support::waitForChild(sitter));
    EXPECT_EQ(describe(outcome), reason(ENOENT));
    EXPECT_EQ(entriesIn(decoy), 0U);
}

INSTANTIATE_TEST_SUITE_P(Sources, ProcLinkTest, ::testing::ValuesIn(test_support::bothSources),
                         test_support::sourceRowName);

// Nobody can make a save's temporary name in advance: each save draws one of its own.
TEST(TemporaryNameTest, IsDrawnAnewForEachSave)
{
    const ScratchDirectory scratch;
    std::set<std::string> names;
    const std::regex expected("LinText\\.txt\\.partial-[a-z0-9]{12}");
    for (int save = 0; save < 5; ++save) {
        std::string name;
        SaveOutcome outcome;
        // Held apart until the commit, whose first write is into the temporary file beside.
        std::optional<SaveInProgress> begun =
            test_support::begunWith("LinText.txt", newText, Source::temporaryFolder);
        ASSERT_TRUE(begun);
        if (!test_support::stopAtFirstWrite(
                [&outcome, &begun] { outcome = test_support::asSaveOutcome(begun->commit()); },
                [&name](int file) {
                    name = fs::read_symlink("/proc/self/fd/" + std::to_string(file))
                               .filename()
                               .string();
                })) {
            GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
        }
        ASSERT_EQ(describe(outcome), "saved");
        EXPECT_TRUE(std::regex_match(name, expected)) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 5U);
}

TEST_P(FileReplacementTest, WaitsAsThePlainOpenDoesForALeaseToBeLetGo)
{
    // Another process holds a read lease on the old file and lets it go once told that a writer
    // waits: the save waits for that, as the plain open would.
    writeFile("LinText.txt", "earlier");
    std::array<int, 2> ready{};
    ASSERT_EQ(::pipe(ready.data()), 0);
    const pid_t holder = test_support::startChild([&ready] {
        sigset_t breaking;
        sigemptyset(&breaking);
        sigaddset(&breaking, SIGUSR1);
        const int file = ::open("LinText.txt", O_RDONLY | O_CLOEXEC);
        if (::sigprocmask(SIG_BLOCK, &breaking, nullptr) != 0 ||
            ::fcntl(file, F_SETSIG, SIGUSR1) != 0 || ::fcntl(file, F_SETLEASE, F_RDLCK) != 0) {
            ::_exit(2);
        }
        static_cast<void>(::write(ready[1], "x", 1));
        siginfo_t told{};
        const bool letGo =
            ::sigwaitinfo(&breaking, &told) == SIGUSR1 && ::fcntl(file, F_SETLEASE, F_UNLCK) == 0;
        ::_exit(letGo ? 0 : 1);
    });
    ::close(ready[1]);
    char held = 0;
    const bool leased = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    if (!leased) {
        static_cast<void>(test_support::waitForChild(holder));
        GTEST_SKIP() << "no lease can be taken here";
    }
    EXPECT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
    const int status = test_support::waitForChild(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile("LinText.txt"), newText);
}

TEST_P(FileReplacementTest, ReportsAFolderThatIsNotThereAndMakesNothing)
{
    EXPECT_EQ(describe(saveText("missing/LinText.txt", GetParam())), reason(ENOENT));
    EXPECT_EQ(entriesIn("."), 0U);
}

TEST_P(FileReplacementTest, DoesNotGiveAReplacedFileTheFoldersDefaultAcl)
{
    fs::create_directory("shared");
    writeFile("shared/LinText.txt", "earlier");
    ASSERT_EQ(::chmod("shared/LinText.txt", 0640), 0);
    setAcl("shared", "u::rwx,u:4321:rwx,g::rx,m::rwx,o::-", ACL_TYPE_DEFAULT);
    ASSERT_EQ(describe(saveText("shared/LinText.txt", GetParam())), "saved");
    EXPECT_EQ(aclOf("shared/LinText.txt"), "");
    EXPECT_EQ(statusOf("shared/LinText.txt").st_mode & 07777, 0640U);
}

TEST_P(FileReplacementTest, TakesNoAclOrGroupFromTheCurrentFolderWhenSavingElsewhere)
{
    if (!isRoot()) {
        GTEST_SKIP() << "only root may give a folder to another group";
    }
    // The current folder hands its group and a default ACL to what is made in it; the private
    // folder the link leads to does not.
    ASSERT_EQ(::chown(".", 0, otherGroup), 0);
    ASSERT_EQ(::chmod(".", 02775), 0);
    setAcl(".", "u::rwx,u:4321:rw,g::rwx,m::rwx,o::rx", ACL_TYPE_DEFAULT);
    ASSERT_EQ(::mkdir("private", 0700), 0);
    ASSERT_EQ(::chown("private", 0, 0), 0);
    ASSERT_EQ(::chmod("private", 0700), 0);
    ASSERT_EQ(acl_delete_def_file("private"), 0);
    setAcl("private", "u::rwx,g::-,o::-");
    writeFile("private/old.txt", "earlier");
    ASSERT_EQ(::chown("private/old.txt", 0, 0), 0);
    ASSERT_EQ(::chmod("private/old.txt", 0660), 0);
    fs::create_symlink("private/old.txt", "LinText.txt");
    fs::create_symlink("private/new.txt", "second.txt");

    ASSERT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
    ASSERT_EQ(describe(saveText("second.txt", GetParam())), "saved");
    for (const char* saved : {"private/old.txt", "private/new.txt"}) {
        SCOPED_TRACE(saved);
        EXPECT_EQ(readFile(saved), newText);
        EXPECT_EQ(aclOf(saved), "");
        EXPECT_EQ(statusOf(saved).st_gid, 0U);
    }
}

// A save let go before it is committed leaves nothing, not even in the descriptor its unnamed
// file had, which the next file made is given.
TEST(UnnamedFileTest, LetGoUncommittedLeavesNothingForTheNextSave)
{
    const ScratchDirectory scratch;
    fs::create_directory("a");
    fs::create_directory("b");
    writeFile("a/LinText.txt", "a's");
    ASSERT_EQ(::chmod("a/LinText.txt", 0600), 0);
    writeFile("b/LinText.txt", "b's");
    ASSERT_EQ(::chmod("b/LinText.txt", 0644), 0);
    {
        const std::optional<SaveInProgress> forB =
            test_support::begunWith("b/LinText.txt", newText);
        ASSERT_TRUE(forB);
    }
    std::optional<SaveInProgress> forA = test_support::begunWith("a/LinText.txt", newText);
    ASSERT_TRUE(forA);
    EXPECT_EQ(describe(forA->commit()), "saved");
    EXPECT_EQ(readFile("b/LinText.txt"), "b's");
    EXPECT_EQ(entriesIn("b"), 1U);
    EXPECT_EQ(readFile("a/LinText.txt"), newText);
    EXPECT_EQ(statusOf("a/LinText.txt").st_mode & 07777, 0600U);
    EXPECT_EQ(statusOf("a/LinText.txt").st_nlink, 1U);
    EXPECT_EQ(entriesIn("a"), 1U);
    // Made once, not again.
    EXPECT_EQ(forA->commit().error(), EALREADY);
}

INSTANTIATE_TEST_SUITE_P(Sources, FileReplacementTest,
                         ::testing::ValuesIn(test_support::bothSources),
                         test_support::sourceRowName);

// A new file against a reference made beside it by a plain open(O_CREAT, 0666).
struct NewFile {
    const char* name;
    // The folder hands a default ACL and its set-group-ID group to what is made in it.
    bool inheritingFolder;
    Source source;
};

class NewFileTest : public ::testing::TestWithParam<NewFile> {
protected:
    ScratchDirectory scratch;
};

TEST_P(NewFileTest, IsWhatAPlainCreateGives)
{
    if (GetParam().inheritingFolder) {
        if (!isRoot()) {
            GTEST_SKIP() << "only root may give a folder to another group";
        }
        ASSERT_EQ(::chown(".", 0, otherGroup), 0);
        ASSERT_EQ(::chmod(".", 02775), 0);
        setAcl(".", "u::rwx,u:4321:rw,g::rx,m::rwx,o::r", ACL_TYPE_DEFAULT);
    }
    const mode_t previous = ::umask(027);
    const int reference = ::open("reference", O_WRONLY | O_CREAT | O_EXCL, 0666);
    const SaveOutcome outcome = saveText("LinText.txt", GetParam().source);
    ::umask(previous);
    ASSERT_GE(reference, 0);
    ::close(reference);
    ASSERT_EQ(describe(outcome), "saved");
    const struct stat made = statusOf("LinText.txt");
    const struct stat expected = statusOf("reference");
    EXPECT_EQ(made.st_mode & 07777, expected.st_mode & 07777);
    EXPECT_EQ(made.st_uid, expected.st_uid);
    EXPECT_EQ(made.st_gid, expected.st_gid);
    EXPECT_EQ(aclOf("LinText.txt"), aclOf("reference"));
    EXPECT_EQ(readFile("LinText.txt"), newText);
}

const NewFile newFiles[] = {
    {"PlainFolder", false, Source::temporaryFolder},
    {"PlainFolderUnnamed", false, Source::unnamedFile},
    {"InheritingFolder", true, Source::temporaryFolder},
    {"InheritingFolderUnnamed", true, Source::unnamedFile},
};

INSTANTIATE_TEST_SUITE_P(Table, NewFileTest, ::testing::ValuesIn(newFiles), test_support::rowName);

// An old file whose ACL gives a named user more than its owning group has, with an attribute.
struct KeptAcl {
    const char* name;
    const char* acl;
    mode_t mode;
    Source source;
};

class KeptAclTest : public ::testing::TestWithParam<KeptAcl> {
protected:
    ScratchDirectory scratch;
};

TEST_P(KeptAclTest, KeepsTheAclAndAttributesAndWidensNobodysAccess)
{
    if (!isRoot()) {
        GTEST_SKIP() << "only root may give a file to another group";
    }
    fs::permissions(scratch.path(), fs::perms::all);
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chown("LinText.txt", 0, otherGroup), 0);
    ASSERT_EQ(::chmod("LinText.txt", GetParam().mode), 0);
    setAcl("LinText.txt", GetParam().acl);
    ASSERT_EQ(::setxattr("LinText.txt", "user.note", "kept", 4, 0), 0);
    const std::string acl = aclOf("LinText.txt");
    const bool userReads = readableBy("LinText.txt", otherUser, 0);
    const bool groupReads = readableBy("LinText.txt", memberOfOtherGroup, otherGroup);

    ASSERT_EQ(describe(saveText("LinText.txt", GetParam().source)), "saved");
    EXPECT_EQ(readFile("LinText.txt"), newText);
    EXPECT_EQ(aclOf("LinText.txt"), acl);
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, GetParam().mode);
    EXPECT_EQ(attributeOf("LinText.txt", "user.note"), "kept");
    EXPECT_EQ(readableBy("LinText.txt", otherUser, 0), userReads);
    EXPECT_EQ(readableBy("LinText.txt", memberOfOtherGroup, otherGroup), groupReads);
}

const KeptAcl keptAcls[] = {
    {"NamedUserReadsGroupDoesNot", "u::rw,u:4321:r,g::-,m::r,o::-", 0640, Source::temporaryFolder},
    {"NamedUserReadsGroupDoesNotUnnamed", "u::rw,u:4321:r,g::-,m::r,o::-", 0640,
     Source::unnamedFile},
    {"NamedUserWritesGroupReads", "u::rw,u:4321:rw,g::r,m::rw,o::-", 0660, Source::temporaryFolder},
    {"NamedUserWritesGroupReadsUnnamed", "u::rw,u:4321:rw,g::r,m::rw,o::-", 0660,
     Source::unnamedFile},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptAclTest, ::testing::ValuesIn(keptAcls), test_support::rowName);

// The file that takes the bytes, at the moment the first of them is written to it.
struct FirstByte {
    const char* name;
    // An earlier LinText.txt of another user's, with this ACL and mode; none when the mode is 0.
    const char* acl;
    mode_t mode;
    Source source;
};

class FirstByteTest : public ::testing::TestWithParam<FirstByte> {
protected:
    ScratchDirectory scratch;
};

TEST_P(FirstByteTest, FindsTheFileAlreadyAsItWillStay)
{
    if (!isRoot()) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    // What is made here would get this default ACL and group, with rights for user 4321.
    ASSERT_EQ(::chown(".", 0, otherGroup), 0);
    ASSERT_EQ(::chmod(".", 02775), 0);
    setAcl(".", "u::rwx,u:4321:rw,g::rwx,m::rwx,o::r", ACL_TYPE_DEFAULT);
    if (GetParam().mode != 0) {
        writeFile("LinText.txt", "earlier");
        ASSERT_EQ(::chown("LinText.txt", otherUser, 0), 0);
        ASSERT_EQ(::chmod("LinText.txt", GetParam().mode), 0);
        setAcl("LinText.txt", GetParam().acl);
    }
    FileAtFirstWrite first;
    SaveOutcome outcome;
    // The first write of a save that holds its bytes beside is into the file that takes the name;
    // of one that holds them apart, the first at its commit.
    std::optional<SaveInProgress> apart;
    if (GetParam().source == Source::temporaryFolder) {
        apart = test_support::begunWith("LinText.txt", newText, Source::temporaryFolder);
        ASSERT_TRUE(apart);
    }
    const auto save = [&] {
        outcome = apart ? test_support::asSaveOutcome(apart->commit())
                        : saveText("LinText.txt", Source::unnamedFile, newText);
    };
    if (!test_support::stopAtFirstWrite(save, [&first](int file) { first = stateOf(file); })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_EQ(describe(outcome), "saved");
    ASSERT_TRUE(first.seen);
    const struct stat saved = statusOf("LinText.txt");
    EXPECT_EQ(first.mode, saved.st_mode & 07777);
    EXPECT_EQ(first.owner, saved.st_uid);
    EXPECT_EQ(first.group, saved.st_gid);
    EXPECT_EQ(first.acl, aclOf("LinText.txt"));
    EXPECT_EQ(readFile("LinText.txt"), newText);
}

const FirstByte firstBytes[] = {
    {"ReplacingAFileWithAnAcl", "u::rw,u:4322:r,g::-,m::r,o::-", 0640, Source::temporaryFolder},
    {"ReplacingAFileWithAnAclUnnamed", "u::rw,u:4322:r,g::-,m::r,o::-", 0640, Source::unnamedFile},
    {"ReplacingAFileWithoutAcl", "u::rw,g::-,o::-", 0600, Source::temporaryFolder},
    {"ReplacingAFileWithoutAclUnnamed", "u::rw,g::-,o::-", 0600, Source::unnamedFile},
    {"MakingANewFile", "", 0, Source::temporaryFolder},
    {"MakingANewFileUnnamed", "", 0, Source::unnamedFile},
};

INSTANTIATE_TEST_SUITE_P(Table, FirstByteTest, ::testing::ValuesIn(firstBytes),
                         test_support::rowName);

// What LinText.txt in a sticky folder that everyone may write is, or leads to.
enum class Planted {
    linkOfAnotherUser,
    linkOfTheUser,
    linkOfTheFoldersOwner,
    chainThroughAnotherUsersLink,
    danglingLinkOfAnotherUserIntoAPrivateFolder,
    linkToADevice,
    linkToANamedPipe,
    linkToASocket,
    linkToAFolder,
    fileOfAnotherUser,
    fileOfAnotherUserInAGroupWritableFolder,
    fileOfTheFoldersOwner,
    // A link to a folder in the middle of the path, which the protection does not judge.
    folderLinkOfAnotherUserInThePath,
};

struct StickyCase {
    const char* name;
    Planted planted;
    // What the save comes to: "saved", or the reason it is refused.
    std::string expected;
    // The name saved under.
    const char* target = "sticky/LinText.txt";
};

class StickyFolderTest : public ::testing::TestWithParam<std::tuple<StickyCase, Source>> {
protected:
    void SetUp() override
    {
        if (!isRoot()) {
            GTEST_SKIP() << "only root may make links and files of other users";
        }
        // A private folder of root's holds the file an attacker would have replaced.
        ASSERT_EQ(::mkdir("private", 0700), 0);
        writeFile("private/victim", "victim");
        ASSERT_EQ(::chmod("private/victim", 04755), 0);
        ASSERT_EQ(::mkdir("sticky", 01777), 0);
        ASSERT_EQ(::chmod("sticky", 01777), 0);
    }

    // Makes a link that belongs to `owner`.
    static void link(const fs::path& to, const fs::path& name, uid_t owner)
    {
        fs::create_symlink(to, name);
        ASSERT_EQ(::lchown(name.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }

    void plant(Planted planted)
    {
        const fs::path victim = scratch.path() / "private/victim";
        switch (planted) {
        case Planted::linkOfAnotherUser:
            link(victim, "sticky/LinText.txt", otherUser);
            break;
        case Planted::linkOfTheUser:
            link(victim, "sticky/LinText.txt", 0);
            break;
        case Planted::linkOfTheFoldersOwner:
            ASSERT_EQ(::chown("sticky", thirdUser, static_cast<gid_t>(-1)), 0);
            link(victim, "sticky/LinText.txt", thirdUser);
            break;
        case Planted::chainThroughAnotherUsersLink:
            link(victim, "sticky/second", otherUser);
            link("second", "sticky/LinText.txt", 0);
            break;
        case Planted::danglingLinkOfAnotherUserIntoAPrivateFolder:
            link(scratch.path() / "private/new", "sticky/LinText.txt", otherUser);
            break;
        case Planted::linkToADevice:
            ASSERT_EQ(::mknod("device", S_IFCHR | 0666, makedev(1, 3)), 0);
            link(scratch.path() / "device", "sticky/LinText.txt", 0);
            break;
        case Planted::linkToANamedPipe:
            ASSERT_EQ(::mkfifo("pipe", 0666), 0);
            link(scratch.path() / "pipe", "sticky/LinText.txt", 0);
            break;
        case Planted::linkToASocket: {
            socketFile = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, "socket");
            ASSERT_EQ(::bind(socketFile, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            link(scratch.path() / "socket", "sticky/LinText.txt", 0);
            break;
        }
        case Planted::linkToAFolder:
            link(scratch.path() / "private", "sticky/LinText.txt", 0);
            break;
        case Planted::fileOfAnotherUser:
        case Planted::fileOfAnotherUserInAGroupWritableFolder:
            if (planted == Planted::fileOfAnotherUserInAGroupWritableFolder) {
                ASSERT_EQ(::chown("sticky", 0, otherGroup), 0);
                ASSERT_EQ(::chmod("sticky", 01770), 0);
            }
            writeFile("sticky/LinText.txt", "");
            ASSERT_EQ(::chown("sticky/LinText.txt", otherUser, otherGroup), 0);
            ASSERT_EQ(::chmod("sticky/LinText.txt", 0666), 0);
            break;
        case Planted::fileOfTheFoldersOwner:
            ASSERT_EQ(::chown("sticky", thirdUser, static_cast<gid_t>(-1)), 0);
            writeFile("sticky/LinText.txt", "earlier");
            ASSERT_EQ(::chown("sticky/LinText.txt", thirdUser, static_cast<gid_t>(-1)), 0);
            break;
        case Planted::folderLinkOfAnotherUserInThePath:
            link(scratch.path() / "private", "sticky/shared", otherUser);
            break;
        }
    }

    void TearDown() override
    {
        if (socketFile >= 0) {
            ::close(socketFile);
        }
    }

    ScratchDirectory scratch;
    int socketFile = -1;
};

TEST_P(StickyFolderTest, FollowsAndWritesOnlyWhatTheKernelWould)
{
    const auto& [row, source] = GetParam();
    plant(row.planted);
    EXPECT_EQ(describe(saveText(row.target, source)), row.expected);

    const bool victimTaken = row.planted == Planted::linkOfTheUser ||
                             row.planted == Planted::linkOfTheFoldersOwner ||
                             row.planted == Planted::folderLinkOfAnotherUserInThePath;
    EXPECT_EQ(readFile("private/victim"), victimTaken ? newText : "victim");
    EXPECT_EQ(statusOf("private/victim").st_mode & 07777, 04755U);
    EXPECT_EQ(statusOf("private/victim").st_uid, 0U);
    EXPECT_EQ(entriesIn("private"), 1U);
    switch (row.planted) {
    case Planted::linkToADevice:
        EXPECT_TRUE(S_ISCHR(statusOf("device").st_mode));
        break;
    case Planted::linkToANamedPipe:
        EXPECT_TRUE(S_ISFIFO(statusOf("pipe").st_mode));
        break;
    case Planted::linkToASocket:
        EXPECT_TRUE(S_ISSOCK(statusOf("socket").st_mode));
        break;
    case Planted::fileOfAnotherUser:
    case Planted::fileOfAnotherUserInAGroupWritableFolder:
        EXPECT_EQ(readFile("sticky/LinText.txt"), "");
        break;
    case Planted::fileOfTheFoldersOwner:
        EXPECT_EQ(readFile("sticky/LinText.txt"), newText);
        EXPECT_EQ(statusOf("sticky/LinText.txt").st_uid, thirdUser);
        break;
    case Planted::folderLinkOfAnotherUserInThePath:
        EXPECT_TRUE(fs::is_symlink("sticky/shared"));
        break;
    default:
        EXPECT_TRUE(fs::is_symlink("sticky/LinText.txt"));
    }
}

const std::string permissionDenied = std::system_category().message(EACCES);

const StickyCase stickyCases[] = {
    {"LinkOfAnotherUser", Planted::linkOfAnotherUser, permissionDenied},
    {"LinkOfTheUser", Planted::linkOfTheUser, "saved"},
    {"LinkOfTheFoldersOwner", Planted::linkOfTheFoldersOwner, "saved"},
    {"ChainThroughAnotherUsersLink", Planted::chainThroughAnotherUsersLink, permissionDenied},
    {"DanglingLinkIntoAPrivateFolder", Planted::danglingLinkOfAnotherUserIntoAPrivateFolder,
     permissionDenied},
    {"LinkToADevice", Planted::linkToADevice, "not a regular file"},
    {"LinkToANamedPipe", Planted::linkToANamedPipe, "not a regular file"},
    {"LinkToASocket", Planted::linkToASocket, "not a regular file"},
    {"LinkToAFolder", Planted::linkToAFolder, std::system_category().message(EISDIR)},
    {"FileOfAnotherUser", Planted::fileOfAnotherUser, permissionDenied},
    {"FileOfAnotherUserGroupWritable", Planted::fileOfAnotherUserInAGroupWritableFolder,
     permissionDenied},
    {"FileOfTheFoldersOwner", Planted::fileOfTheFoldersOwner, "saved"},
    {"FolderLinkOfAnotherUserInThePath", Planted::folderLinkOfAnotherUserInThePath, "saved",
     "sticky/shared/victim"},
};

INSTANTIATE_TEST_SUITE_P(Table, StickyFolderTest,
                         ::testing::Combine(::testing::ValuesIn(stickyCases),
                                            ::testing::Values(Source::temporaryFolder,
                                                              Source::unnamedFile)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    sourceName(std::get<1>(row.param));
                         });

// Saves where a new file cannot take the name, but the plain open could write the old one.
class InPlaceTest : public ::testing::TestWithParam<Source> {
protected:
    // The bytes went into the file that was there, and nothing else is in its folder.
    static void expectWrittenInPlace(const fs::path& path, ino_t inode, std::size_t entries)
    {
        EXPECT_EQ(readFile(path), newText);
        EXPECT_EQ(statusOf(path).st_ino, inode);
        EXPECT_EQ(entriesIn(path.parent_path().empty() ? "." : path.parent_path()), entries);
    }

    ScratchDirectory scratch;
};

TEST_P(InPlaceTest, WritesAWritableFileInAReadOnlyFolder)
{
    if (!isRoot()) {
        GTEST_SKIP() << "the test hands the folder to an ordinary user";
    }
    fs::permissions(scratch.path(), fs::perms::all);
    ASSERT_EQ(::mkdir("readonly", 0755), 0);
    writeFile("readonly/LinText.txt", "earlier text");
    ASSERT_EQ(::chown("readonly/LinText.txt", otherUser, otherGroup), 0);
    ASSERT_EQ(::chown("readonly", otherUser, otherGroup), 0);
    ASSERT_EQ(::chmod("readonly", 0555), 0);
    const ino_t inode = statusOf("readonly/LinText.txt").st_ino;
    const Source source = GetParam();
    EXPECT_TRUE(passesInChild([source] {
        return ::setgid(otherGroup) == 0 && ::setuid(otherUser) == 0 &&
               saveText("readonly/LinText.txt", source).ok();
    }));
    expectWrittenInPlace("readonly/LinText.txt", inode, 1);
}

TEST_P(InPlaceTest, WritesAFileWithOtherHardLinksForAllItsNames)
{
    writeFile("LinText.txt", "earlier text");
    fs::create_hard_link("LinText.txt", "other name");
    const ino_t inode = statusOf("LinText.txt").st_ino;
    ASSERT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
    expectWrittenInPlace("LinText.txt", inode, 2);
    EXPECT_EQ(readFile("other name"), newText);
}

TEST_P(InPlaceTest, WritesInAnAppendOnlyFolderAndLeavesNothingBehind)
{
    ASSERT_EQ(::mkdir("appendonly", 0755), 0);
    writeFile("appendonly/LinText.txt", "earlier text");
    const ino_t inode = statusOf("appendonly/LinText.txt").st_ino;
    const InodeFlag appendOnly("appendonly", FS_APPEND_FL);
    if (!appendOnly.isSet()) {
        GTEST_SKIP() << "folders cannot be made append-only here (needs root and ext4 or alike)";
    }
    ASSERT_EQ(describe(saveText("appendonly/LinText.txt", GetParam())), "saved");
    expectWrittenInPlace("appendonly/LinText.txt", inode, 1);
    ASSERT_EQ(describe(saveText("appendonly/new.txt", GetParam())), "saved");
    EXPECT_EQ(readFile("appendonly/new.txt"), newText);
    EXPECT_EQ(entriesIn("appendonly"), 2U);
}

TEST_P(InPlaceTest, WritesABindMountedFile)
{
    writeFile("elsewhere.txt", "earlier text");
    writeFile("LinText.txt", "");
    const ino_t inode = statusOf("elsewhere.txt").st_ino;
    const Source source = GetParam();
    const test_support::MountedRun run = test_support::runWithOwnMounts(
        [] {
            return ::mount("elsewhere.txt", "LinText.txt", nullptr, MS_BIND, nullptr) == 0
                       ? std::string()
                       : std::string("a bind mount: ") + std::strerror(errno);
        },
        [source] { return describe(saveText("LinText.txt", source)); });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "saved");
    expectWrittenInPlace("elsewhere.txt", inode, 2);
}

TEST_P(InPlaceTest, LeavesTheOldBytesWhenTheDiskIsFull)
{
    const Source source = GetParam();
    const test_support::MountedRun run =
        test_support::runWithOwnMounts(test_support::enterSmallFileSystem, [source] {
            writeFile("LinText.txt", "earlier");
            ::link("LinText.txt", "other name");
            std::string outcome =
                describe(saveText("LinText.txt", source, std::string(200000, 'x')));
            if (readFile("LinText.txt") != "earlier" || entriesIn(".") != 2) {
                return outcome + ", and the old file changed or something was left behind";
            }
            return outcome;
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, reason(ENOSPC));
}

// A save that goes in place after a way tried first left a temporary file it could not remove.
class TrialFileTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
};

TEST_F(TrialFileTest, IsToldWhereItCouldNotBeRemoved)
{
    if (!isRoot()) {
        GTEST_SKIP() << "the test gives the old file to another user";
    }
    // The new file cannot be given the old one's owner, so the old one is written in place; the
    // temporary file made first cannot be removed, and a successful save must say so.
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chown("LinText.txt", otherUser, otherGroup), 0);
    std::optional<SaveInProgress> save =
        test_support::begunWith("LinText.txt", newText, Source::temporaryFolder);
    ASSERT_TRUE(save);
    constexpr std::array calls{long{__NR_fchown}, long{__NR_unlinkat}};
    Outcome<SaveMade, SaveProblem> outcome = SystemError{EINPROGRESS};
    if (!test_support::answerCallsOf([&] { outcome = save->commit(); }, calls,
                                     [](const test_support::AnnouncedCall& call) {
                                         return call.number == __NR_fchown ? EPERM : EIO;
                                     })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_EQ(describe(outcome), "saved");
    EXPECT_EQ(readFile("LinText.txt"), newText);
    const std::optional<LeftBehind>& left = outcome.value().leftBehind;
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->name.starts_with("LinText.txt.partial-")) << left->name;
    EXPECT_EQ(left->error, EIO);
    EXPECT_TRUE(fs::exists(left->name));
}

TEST_P(InPlaceTest, SaysTheFileIsIntactWhereNothingWasWrittenAndThePutBackFails)
{
    // The first write takes nothing, so the old bytes are all still there: the put-back that
    // fails too must not make the line say the file holds part of the new ones.
    writeFile("LinText.txt", "earlier text");
    fs::create_hard_link("LinText.txt", "other name");
    constexpr std::array calls{long{__NR_write}, long{__NR_ftruncate}};
    bool writeFailed = false;
    SaveOutcome outcome;
    const Source source = GetParam();
    if (!test_support::answerCallsOf(
            [&outcome, source] { outcome = saveText("LinText.txt", source); }, calls,
            [&writeFailed](const test_support::AnnouncedCall& call) {
                if (call.number == __NR_write) {
                    return std::exchange(writeFailed, true) ? 0 : ENOSPC;
                }
                return EIO;
            })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_TRUE(writeFailed);
    EXPECT_EQ(describe(outcome), reason(ENOSPC));
    EXPECT_EQ(outcome.ok() ? -1 : outcome.problem().restoreError, 0);
    EXPECT_EQ(readFile("LinText.txt"), "earlier text");
}

INSTANTIATE_TEST_SUITE_P(Sources, InPlaceTest, ::testing::ValuesIn(test_support::bothSources),
                         test_support::sourceRowName);

// A write in place that fails, and a put-back that fails too: the line says what the file holds.
// The old bytes, where the put-back failed only at its last cut, or where the new bytes began as
// the old ones did; part of the new ones where they are still there; and that it may, where it
// cannot be read to tell.
struct PutBackFault {
    const char* name;
    std::string text;
    // Which cuts to length (ftruncate, counted from 1) fail: the first is the write's own, the
    // next the put-back's.
    std::set<int> failingCuts;
    // Whether every read fails once the last of those has.
    bool readsFail;
    std::string reason;
    std::string holds;
};

const std::string earlierText = "earlier text";
const std::string ioError = std::system_category().message(EIO);

const PutBackFault putBackFaults[] = {
    {"LastCutOfThePutBack", newText, {1, 3}, false, ioError + ".", earlierText},
    {"NewBytesBeganAsTheOld", "earlier", {1, 2}, false, ioError + ".", earlierText},
    {"NewBytesLeft",
     newText,
     {1, 2},
     false,
     ioError + ". Its old bytes could not be put back (" + ioError +
         "): it holds part of the new ones.",
     newText + "ext"},
    {"NotReadBack",
     newText,
     {1, 2},
     true,
     ioError + ". Its old bytes could not be put back (" + ioError +
         "), nor could it be read to tell what it holds: it may hold part of the new ones.",
     newText + "ext"},
};

class PutBackFailureTest : public ::testing::TestWithParam<std::tuple<PutBackFault, Source>> {
protected:
    ScratchDirectory scratch;
};

TEST_P(PutBackFailureTest, SaysWhatTheFileHolds)
{
    const auto& [fault, source] = GetParam();
    writeFile("LinText.txt", earlierText);
    fs::create_hard_link("LinText.txt", "other name");
    constexpr std::array calls{long{__NR_ftruncate}, long{__NR_pread64}};
    int cuts = 0;
    bool readsFailing = false;
    SaveOutcome outcome;
    if (!test_support::answerCallsOf(
            [&outcome, &fault = fault, source = source] {
                outcome = saveText("LinText.txt", source, fault.text);
            },
            calls,
            [&cuts, &readsFailing, &fault = fault](const test_support::AnnouncedCall& call) {
                if (call.number == __NR_pread64) {
                    return readsFailing ? EIO : 0;
                }
                if (!fault.failingCuts.contains(++cuts)) {
                    return 0;
                }
                readsFailing = fault.readsFail && cuts == *fault.failingCuts.rbegin();
                return EIO;
            })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(saveFailureReason(outcome.problem()), fault.reason);
    EXPECT_EQ(readFile("LinText.txt"), fault.holds);
}

INSTANTIATE_TEST_SUITE_P(Faults, PutBackFailureTest,
                         ::testing::Combine(::testing::ValuesIn(putBackFaults),
                                            ::testing::ValuesIn(test_support::bothSources)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    sourceName(std::get<1>(row.param));
                         });

// A write in place that fails gives the file back its access and modification times with its
// bytes, so that make and rsync see no change: where a file size limit stops the write part way
// (its bytes put back), and on a full disk, where the room cannot be reserved (nothing written,
// but what the reservation took is cut away).
struct TimesFault {
    const char* name;
    // Sets the fault up in a forked child of its own; why it could not, or "".
    std::function<std::string()> setUp;
    int error;
};

const TimesFault timesFaults[] = {
    {"FileSizeLimit",
     [] {
         return test_support::limitFileSize(4096) ? std::string()
                                                  : std::string("no file size limit here");
     },
     EFBIG},
    {"FullDisk", test_support::enterSmallFileSystem, ENOSPC},
};

class InPlaceTimesTest : public ::testing::TestWithParam<std::tuple<TimesFault, Source>> {
protected:
    ScratchDirectory scratch;
};

TEST_P(InPlaceTimesTest, GivesTheOldFileItsTimesBackWithItsBytes)
{
    const auto& [fault, source] = GetParam();
    const test_support::MountedRun run =
        test_support::runWithOwnMounts(fault.setUp, [error = fault.error, source = source] {
            writeFile("LinText.txt", "earlier text");
            ::link("LinText.txt", "other name");
            // Far in the past, so that a time set by the save cannot be the same.
            const std::array<timespec, 2> old{timespec{1000000000, 123456789},
                                              timespec{1100000000, 987654321}};
            if (::utimensat(AT_FDCWD, "LinText.txt", old.data(), 0) != 0) {
                return std::string("the old times could not be set");
            }
            std::string found;
            const SaveOutcome outcome = saveText("LinText.txt", source, std::string(200000, 'x'));
            if (outcome.error() != error) {
                found += "the save came to '" + describe(outcome) + "'; ";
            }
            // Before the file is read, which may set its access time.
            const struct stat status = statusOf("LinText.txt");
            if (status.st_atim.tv_sec != old[0].tv_sec ||
                status.st_atim.tv_nsec != old[0].tv_nsec) {
                found += "the access time is " + std::to_string(status.st_atim.tv_sec) + "; ";
            }
            if (status.st_mtim.tv_sec != old[1].tv_sec ||
                status.st_mtim.tv_nsec != old[1].tv_nsec) {
                found += "the modification time is " + std::to_string(status.st_mtim.tv_sec) + "; ";
            }
            if (readFile("LinText.txt") != "earlier text") {
                found += "the old bytes are not back; ";
            }
            return found;
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, InPlaceTimesTest,
                         ::testing::Combine(::testing::ValuesIn(timesFaults),
                                            ::testing::ValuesIn(test_support::bothSources)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    sourceName(std::get<1>(row.param));
                         });

// What a check on a file system of its own says where no thread can be stopped at its calls.
const std::string cannotStop = "a thread cannot be stopped at its system calls here";

// Where names cannot be exchanged (ntfs-3g, and FAT and exFAT through FUSE), a link put in the old
// file's place while the new one is written is not replaced by it: the save starts again and
// follows the link, as the plain open would.
TEST(NoExchangeTest, LeavesALinkPutInTheOldFilesPlace)
{
    const ScratchDirectory scratch;
    if (const std::string why = test_support::whyNotMountable(test_support::FileSystem::ntfs);
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    const test_support::MountedRun run =
        test_support::onFileSystem(test_support::FileSystem::ntfs, []() -> std::string {
            writeFile("LinText.txt", "earlier");
            writeFile("elsewhere.txt", "elsewhere");
            SaveOutcome outcome;
            bool swapped = false;
            if (!test_support::stopAtFirstWrite(
                    [&outcome] { outcome = saveText("LinText.txt", Source::temporaryFolder); },
                    [&swapped](int) {
                        if (!std::exchange(swapped, true)) {
                            fs::remove("LinText.txt");
                            fs::create_symlink("elsewhere.txt", "LinText.txt");
                        }
                    })) {
                return cannotStop;
            }
            std::string problems;
            if (!fs::is_symlink("LinText.txt")) {
                problems += "the link was replaced; ";
            }
            if (describe(outcome) != "saved" || readFile("elsewhere.txt") != newText) {
                problems += "the save gave " + describe(outcome) + ", and elsewhere.txt holds " +
                            readFile("elsewhere.txt") + "; ";
            }
            if (entriesIn(".") != 2) {
                problems += "something was left behind; ";
            }
            return problems;
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    if (run.problems == cannotStop) {
        GTEST_SKIP() << cannotStop;
    }
    EXPECT_EQ(run.problems, "");
}

// What the name LinText.txt comes to lead to while its bytes are being written, and what each
// name holds after the save.
struct NameChange {
    const char* name;
    // Whether LinText.txt has a second name, "other name", so that it is written in place.
    bool inPlace;
    std::function<void()> change;
    std::string savedUnderTheName;
    std::string underTheOtherName;
};

// The name changes hands at the save's first write: the bytes must end up under the name, and
// whatever had it before keeps what it had.
class NameChangedMidSaveTest : public ::testing::TestWithParam<NameChange> {
protected:
    ScratchDirectory scratch;
};

TEST_P(NameChangedMidSaveTest, EndsWithTheBytesUnderTheName)
{
    writeFile("LinText.txt", "earlier");
    if (GetParam().inPlace) {
        fs::create_hard_link("LinText.txt", "other name");
    } else {
        writeFile("other name", "unrelated");
    }
    SaveOutcome outcome;
    bool changed = false;
    if (!test_support::stopAtFirstWrite(
            [&outcome] { outcome = saveText("LinText.txt", Source::temporaryFolder); },
            [&changed](int) {
                if (!changed) {
                    changed = true;
                    GetParam().change();
                }
            })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(describe(outcome), "saved");
    EXPECT_EQ(readFile("LinText.txt"), GetParam().savedUnderTheName);
    EXPECT_EQ(readFile("other name"), GetParam().underTheOtherName);
}

const NameChange nameChanges[] = {
    {"InPlaceReplacedByAnotherFile", true,
     [] {
         writeFile("another", "another file");
         fs::rename("another", "LinText.txt");
     },
     newText, "earlier"},
    {"InPlaceRemoved", true, [] { fs::remove("LinText.txt"); }, newText, "earlier"},
    {"InPlaceReplacedByAHardLinkedFile", true,
     [] {
         writeFile("another", "another file");
         fs::create_hard_link("another", "third name");
         fs::rename("another", "LinText.txt");
     },
     newText, "earlier"},
    {"ReplacedWhileAHardLinkIsAdded", false,
     [] {
         fs::remove("other name");
         fs::create_hard_link("LinText.txt", "other name");
     },
     newText, newText},
};

INSTANTIATE_TEST_SUITE_P(Table, NameChangedMidSaveTest, ::testing::ValuesIn(nameChanges),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
