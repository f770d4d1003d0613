// What a replaced LinText.txt keeps of the old one, and what it does not: all that the plain open
// would keep, as the old file is when the new one takes its name, and nothing that a write
// takes away.
#include "corvale/dialogue/in_place_run.h"
#include "corvale/save/save_in_progress.h"
#include "test_support.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using test_support::aclOf;
using test_support::attributeOf;
using test_support::describe;
using test_support::passesInChild;
using test_support::readFile;
using test_support::saveText;
using test_support::ScratchDirectory;
using test_support::setAcl;
using test_support::Source;
using test_support::sourceName;
using test_support::statusOf;
using test_support::writeFile;

const std::string newText = "new text\n";

constexpr uid_t fileOwner = 4321;
constexpr gid_t sharedGroup = 4322;
constexpr uid_t writer = 4323;

bool isRoot()
{
    return ::geteuid() == 0;
}

// Whether `folder` holds one entry.
bool holdsOneEntry(const fs::path& folder)
{
    return test_support::entriesIn(folder) == 1;
}

class ReplacingFileTest : public ::testing::TestWithParam<Source> {
protected:
    ScratchDirectory scratch;
};

// Until it has the old file's owner, bits and ACL, the replacing file gives nobody but its maker
// any access, whatever the umask.
TEST_P(ReplacingFileTest, IsItsMakersAloneUntilItHasWhatTheOldOneHas)
{
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chmod("LinText.txt", 0666), 0);
    const mode_t previousMask = ::umask(0);
    constexpr std::array owners{long{__NR_fchown}};
    mode_t modeBefore = 0;
    SaveOutcome outcome;
    const bool stopped = test_support::answerCallsOf(
        [&] { outcome = saveText("LinText.txt", GetParam()); }, owners,
        [&modeBefore](const test_support::AnnouncedCall& call) {
            struct stat status {};
            if (modeBefore == 0 && ::fstat(static_cast<int>(call.arguments[0]), &status) == 0) {
                modeBefore = status.st_mode & 07777;
            }
            return 0;
        });
    ::umask(previousMask);
    if (!stopped) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_EQ(describe(outcome), "saved");
    EXPECT_EQ(modeBefore, 0600U);
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, 0666U);
}

INSTANTIATE_TEST_SUITE_P(Sources, ReplacingFileTest, ::testing::ValuesIn(test_support::bothSources),
                         test_support::sourceRowName);

// A run over a folder makes each replacing file at once with the old file's permission bits where
// its owner and group are already right and it is to be given nothing else, and gives it no
// owner or bits it has; else it is made for its maker alone, and given them after.
struct MadeInARun {
    const char* name;
    // Sets up the old file "tree/LinText.txt" and its folder.
    void (*setUp)();
    mode_t mode;
    // The bits the replacing file is made with, and whether it is then given an owner, and bits.
    mode_t madeWith;
    bool needsRoot;
    bool ownerGiven;
    bool modeGiven;
};

class MadeInARunTest : public ::testing::TestWithParam<MadeInARun> {
protected:
    ScratchDirectory scratch;
};

TEST_P(MadeInARunTest, IsMadeWithTheOldBitsWhereNothingElseIsGiven)
{
    const MadeInARun& row = GetParam();
    if (row.needsRoot && !isRoot()) {
        GTEST_SKIP() << "only root may give files to other users";
    }
    ASSERT_EQ(::mkdir("tree", 0755), 0);
    writeFile("tree/LinText.txt", "a\r\n");
    ASSERT_EQ(::chmod("tree/LinText.txt", row.mode), 0);
    row.setUp();
    const struct stat before = statusOf("tree/LinText.txt");
    const std::string aclBefore = aclOf("tree/LinText.txt");
    InPlaceRun run;
    run.inPlace = true;
    run.recursive = true;
    run.jobs = 1;
    run.files = {"tree"};
    test_support::StringOutput out;
    test_support::StringOutput errors;
    int status = -1;
    std::optional<mode_t> madeWith;
    int owners = 0;
    int modes = 0;
    constexpr std::array calls{long{__NR_openat}, long{__NR_fchown}, long{__NR_fchmod}};
    const mode_t previousMask = ::umask(022);
    const bool stopped = test_support::answerCallsOf(
        [&] { status = convertInPlace(run, out, errors); }, calls,
        [&](const test_support::AnnouncedCall& call) {
            if (call.number == __NR_openat && (call.arguments[2] & O_TMPFILE) == O_TMPFILE) {
                madeWith = static_cast<mode_t>(call.arguments[3]);
            }
            owners += call.number == __NR_fchown ? 1 : 0;
            modes += call.number == __NR_fchmod ? 1 : 0;
            return 0;
        });
    ::umask(previousMask);
    if (!stopped) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_EQ(status, 0) << errors.text();
    EXPECT_EQ(readFile("tree/LinText.txt"), "a\n");
    const struct stat after = statusOf("tree/LinText.txt");
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(aclOf("tree/LinText.txt"), aclBefore);
    ASSERT_TRUE(madeWith.has_value());
    EXPECT_EQ(*madeWith, row.madeWith);
    EXPECT_EQ(owners > 0, row.ownerGiven);
    EXPECT_EQ(modes > 0, row.modeGiven);
}

void nothingMore() {}

const MadeInARun madeInARun[] = {
    {"NothingToGive", nothingMore, 0644, 0644, false, false, false},
    {"BitsTheUmaskTakes", nothingMore, 0666, 0666, false, false, true},
    // Its group may do more than everybody else: a folder given another group meanwhile would
    // give that group what only this one may.
    {"BitsForItsGroupAlone", nothingMore, 0640, 0600, false, true, true},
    // Kept by root alone.
    {"SetGroupId", nothingMore, 02755, 0600, true, false, true},
    {"AnAcl", [] { setAcl("tree/LinText.txt", "u::rw,u:4323:r,g::r,m::r,o::r"); }, 0644, 0600,
     false, false, true},
    {"AnAttribute", [] { ASSERT_EQ(::setxattr("tree/LinText.txt", "user.note", "1", 1, 0), 0); },
     0644, 0600, false, false, true},
    // The folder's default ACL stands for the umask: the new file's bits are not foretold.
    {"InAFolderWithADefaultAcl",
     [] { setAcl("tree", "u::rwx,u:4323:rwx,g::rx,m::rwx,o::rx", ACL_TYPE_DEFAULT); }, 0644, 0600,
     false, false, true},
    {"AnotherOwner", [] { ASSERT_EQ(::chown("tree/LinText.txt", fileOwner, sharedGroup), 0); },
     0644, 0600, true, true, true},
    // A new file there takes the folder's group.
    {"InASetGroupIdFolderOfAnotherGroup",
     [] {
         ASSERT_EQ(::chown("tree", ::geteuid(), sharedGroup), 0);
         ASSERT_EQ(::chmod("tree", 02755), 0);
     },
     0644, 0600, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, MadeInARunTest, ::testing::ValuesIn(madeInARun),
                         test_support::rowName);

// Where the folder gives a new file another group than the walk found it would when it entered the
// folder, as where its set-group-ID bit is taken away meanwhile, the file made with the old file's
// bits alone is not saved with that group: the old file is replaced all the same, by one given its
// group.
TEST(MadeInARunTest, IsGivenItsGroupWhereTheFolderNoLongerGivesIt)
{
    if (!isRoot()) {
        GTEST_SKIP() << "only root may give files to other groups";
    }
    const ScratchDirectory scratch;
    ASSERT_EQ(::mkdir("tree", 0755), 0);
    ASSERT_EQ(::chown("tree", ::geteuid(), sharedGroup), 0);
    ASSERT_EQ(::chmod("tree", 02755), 0);
    writeFile("tree/LinText.txt", "a\r\n");
    ASSERT_EQ(::chown("tree/LinText.txt", ::geteuid(), sharedGroup), 0);
    ASSERT_EQ(::chmod("tree/LinText.txt", 0644), 0);
    InPlaceRun run;
    run.inPlace = true;
    run.recursive = true;
    run.jobs = 1;
    run.files = {"tree"};
    test_support::StringOutput out;
    test_support::StringOutput errors;
    int status = -1;
    bool taken = false;
    constexpr std::array calls{long{__NR_openat}};
    const mode_t previousMask = ::umask(022);
    const bool stopped = test_support::answerCallsOf(
        [&] { status = convertInPlace(run, out, errors); }, calls,
        [&](const test_support::AnnouncedCall& call) {
            if (call.number == __NR_openat && (call.arguments[2] & O_TMPFILE) == O_TMPFILE &&
                !taken) {
                taken = ::chmod("tree", 0755) == 0;
            }
            return 0;
        });
    ::umask(previousMask);
    if (!stopped) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_TRUE(taken) << "no replacing file was made beside the old one";
    EXPECT_EQ(status, 0) << errors.text();
    EXPECT_EQ(readFile("tree/LinText.txt"), "a\n");
    const struct stat after = statusOf("tree/LinText.txt");
    EXPECT_EQ(after.st_mode & 07777, mode_t{0644});
    EXPECT_EQ(after.st_uid, ::geteuid());
    EXPECT_EQ(after.st_gid, sharedGroup);
    EXPECT_EQ(corvale::test_support::entriesIn("tree"), std::size_t{1});
}

// Another user's file in a folder that both may write (not sticky), which the writer may write
// by an ACL or by its group, or the writer's own file of a group it is not in: the plain open
// writes it and its owner and group stay, so a save does the same.
struct ForeignFile {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* acl;
    // Whether the writer is in the file's group.
    bool writerInGroup;
};

class ForeignFileTest : public ::testing::TestWithParam<std::tuple<ForeignFile, Source>> {
protected:
    ScratchDirectory scratch;
};

TEST_P(ForeignFileTest, KeepsItsOwnerAndGroupByWritingInPlace)
{
    if (!isRoot()) {
        GTEST_SKIP() << "only root may give files to other users";
    }
    const auto& [file, source] = GetParam();
    fs::permissions(scratch.path(), fs::perms::all);
    ASSERT_EQ(::mkdir("shared", 0777), 0);
    ASSERT_EQ(::chmod("shared", 0777), 0);
    writeFile("shared/LinText.txt", "the owner's earlier text");
    ASSERT_EQ(::chown("shared/LinText.txt", file.owner, sharedGroup), 0);
    ASSERT_EQ(::chmod("shared/LinText.txt", file.mode), 0);
    if (*file.acl != '\0') {
        setAcl("shared/LinText.txt", file.acl);
    }
    const struct stat before = statusOf("shared/LinText.txt");
    const bool inGroup = file.writerInGroup;
    const Source held = source;
    EXPECT_TRUE(passesInChild([inGroup, held] {
        const gid_t groups[] = {sharedGroup};
        return ::setgroups(inGroup ? 1 : 0, groups) == 0 && ::setgid(writer) == 0 &&
               ::setuid(writer) == 0 && saveText("shared/LinText.txt", held).ok();
    }));
    const struct stat saved = statusOf("shared/LinText.txt");
    EXPECT_EQ(readFile("shared/LinText.txt"), newText);
    EXPECT_EQ(saved.st_uid, file.owner);
    EXPECT_EQ(saved.st_gid, sharedGroup);
    EXPECT_EQ(saved.st_ino, before.st_ino);
    EXPECT_EQ(saved.st_mode, before.st_mode);
    EXPECT_TRUE(holdsOneEntry("shared"));
}

const ForeignFile foreignFiles[] = {
    {"WritableByAnAcl", fileOwner, 0600, "u::rw,u:4323:rw,g::-,m::rw,o::-", false},
    {"WritableByItsGroup", fileOwner, 0660, "", true},
    {"OwnFileOfAGroupNotItsOwn", writer, 0640, "", false},
};

INSTANTIATE_TEST_SUITE_P(Table, ForeignFileTest,
                         ::testing::Combine(::testing::ValuesIn(foreignFiles),
                                            ::testing::Values(Source::temporaryFolder,
                                                              Source::unnamedFile)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    sourceName(std::get<1>(row.param));
                         });

// A file capability, as setcap writes it: version 2, CAP_NET_RAW permitted and effective.
void giveCapability(const char* path)
{
    // The attribute is little-endian on every processor.
    vfs_cap_data capability{};
    capability.magic_etc = htole32(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
    capability.data[0].permitted = htole32(1U << CAP_NET_RAW);
    ASSERT_EQ(::setxattr(path, "security.capability", &capability, XATTR_CAPS_SZ_2, 0), 0)
        << std::strerror(errno);
}

class DroppedOnWriteTest : public ::testing::TestWithParam<Source> {
protected:
    ScratchDirectory scratch;
};

// The kernel takes a file capability away on the first write, and on the cut of the plain open,
// even from root; nor does a replacing file get it, also with nothing to write.
TEST_P(DroppedOnWriteTest, AFileCapabilityIsNotCarriedOver)
{
    if (!isRoot()) {
        GTEST_SKIP() << "only root may give a file a capability";
    }
    for (const std::string& text : {newText, std::string()}) {
        SCOPED_TRACE(text.empty() ? "nothing to write" : "bytes to write");
        writeFile("LinText.txt", "earlier");
        ASSERT_EQ(::chmod("LinText.txt", 0755), 0);
        giveCapability("LinText.txt");
        ASSERT_EQ(describe(saveText("LinText.txt", GetParam(), text)), "saved");
        EXPECT_EQ(readFile("LinText.txt"), text);
        EXPECT_EQ(attributeOf("LinText.txt", "security.capability"), "");
        EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, 0755U);
    }
}

// Without CAP_FSETID the kernel clears set-user-ID, and set-group-ID on a file its group may
// run, on a write and on the plain open's cut; a replacing file loses them as well.
TEST_P(DroppedOnWriteTest, SetIdBitsGoForAWriterWhoMayNotKeepThem)
{
    if (!isRoot()) {
        GTEST_SKIP() << "the test hands the folder to an ordinary user";
    }
    fs::permissions(scratch.path(), fs::perms::all);
    ASSERT_EQ(::mkdir("own", 0755), 0);
    ASSERT_EQ(::chown("own", writer, sharedGroup), 0);
    const Source source = GetParam();
    for (const std::string& text : {newText, std::string()}) {
        SCOPED_TRACE(text.empty() ? "nothing to write" : "bytes to write");
        writeFile("own/LinText.txt", "earlier");
        ASSERT_EQ(::chown("own/LinText.txt", writer, sharedGroup), 0);
        ASSERT_EQ(::chmod("own/LinText.txt", 06775), 0);
        EXPECT_TRUE(passesInChild([source, &text] {
            return ::setgroups(0, nullptr) == 0 && ::setgid(sharedGroup) == 0 &&
                   ::setuid(writer) == 0 && saveText("own/LinText.txt", source, text).ok();
        }));
        EXPECT_EQ(readFile("own/LinText.txt"), text);
        EXPECT_EQ(statusOf("own/LinText.txt").st_mode & 07777, 0775U);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DroppedOnWriteTest,
                         ::testing::ValuesIn(test_support::bothSources),
                         test_support::sourceRowName);

// The old file changed while the save went on: the new one has what the old one has when it
// takes the name, as a plain open writing the old file would.
class ChangedDuringTheSaveTest : public ::testing::TestWithParam<Source> {
protected:
    ScratchDirectory scratch;
};

TEST_P(ChangedDuringTheSaveTest, KeepsWhatTheOldFileHasWhenTheNameIsTaken)
{
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chmod("LinText.txt", 0644), 0);
    const auto change = [] {
        ::chmod("LinText.txt", 0600);
        setAcl("LinText.txt", "u::rw,u:4321:r,g::-,m::r,o::-");
        ::setxattr("LinText.txt", "user.added", "later", 5, 0);
    };
    std::optional<SaveInProgress> save =
        test_support::begunWith("LinText.txt", newText, GetParam());
    ASSERT_TRUE(save);
    SaveOutcome outcome;
    if (GetParam() == Source::unnamedFile) {
        // The bytes are read into the unnamed file by now; it has had the old metadata since.
        change();
        outcome = test_support::asSaveOutcome(save->commit());
    } else if (!test_support::stopAtFirstWrite(
                   [&] { outcome = test_support::asSaveOutcome(save->commit()); },
                   [&change](int) { change(); })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_EQ(describe(outcome), "saved");
    EXPECT_EQ(readFile("LinText.txt"), newText);
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, 0640U);
    EXPECT_EQ(aclOf("LinText.txt"), "u::rw-,u:4321:r--,g::---,m::r--,o::---");
    EXPECT_EQ(attributeOf("LinText.txt", "user.added"), "later");
}

TEST_P(ChangedDuringTheSaveTest, KeepsAChangeMadeRightBeforeTheNamesAreExchanged)
{
    // The new file has been given the old one's metadata and is about to take its name when the
    // old one is made private: the new one must come out private too.
    writeFile("LinText.txt", "earlier");
    ASSERT_EQ(::chmod("LinText.txt", 0644), 0);
    constexpr std::array calls{long{__NR_close}, long{__NR_linkat}};
    bool changed = false;
    SaveOutcome outcome;
    const Source source = GetParam();
    if (!test_support::answerCallsOf(
            [&outcome, source] { outcome = saveText("LinText.txt", source); }, calls,
            [&changed](const test_support::AnnouncedCall& call) {
                // The temporary file closed once written, or the unnamed one given a name.
                std::error_code unknown;
                const bool temporaryClosed =
                    call.number == __NR_close &&
                    fs::read_symlink("/proc/self/fd/" + std::to_string(call.arguments[0]), unknown)
                            .string()
                            .find(".partial-") != std::string::npos;
                if (!changed && (temporaryClosed || call.number == __NR_linkat)) {
                    changed = ::chmod("LinText.txt", 0600) == 0;
                }
                return 0;
            })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(describe(outcome), "saved");
    EXPECT_EQ(readFile("LinText.txt"), newText);
    EXPECT_EQ(statusOf("LinText.txt").st_mode & 07777, 0600U);
}

INSTANTIATE_TEST_SUITE_P(Sources, ChangedDuringTheSaveTest,
                         ::testing::ValuesIn(test_support::bothSources),
                         test_support::sourceRowName);

// The inode flags an owner may set with chattr, which the plain open keeps on the old file.
class InodeFlagsTest : public ::testing::TestWithParam<Source> {
protected:
    ScratchDirectory scratch;
};

TEST_P(InodeFlagsTest, AreKeptOnTheReplacingFile)
{
    writeFile("LinText.txt", "earlier");
    if (!test_support::setInodeFlag("LinText.txt", FS_NODUMP_FL | FS_NOATIME_FL, true)) {
        GTEST_SKIP() << "inode flags cannot be set here (a file system without them)";
    }
    ASSERT_EQ(describe(saveText("LinText.txt", GetParam())), "saved");
    const int file = ::open("LinText.txt", O_RDONLY | O_CLOEXEC);
    int flags = 0;
    ASSERT_EQ(::ioctl(file, FS_IOC_GETFLAGS, &flags), 0);
    ::close(file);
    EXPECT_EQ(flags & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
}

// Why the attributes of the old file could not be set up: an emulator (qemu-user) that does not
// pass the call on.
const std::string cannotSetAttributes = "FS_IOC_FSSETXATTR cannot be called here";

// What FS_IOC_FSGETXATTR tells of a file on XFS, which the plain open keeps: the project ID, DAX
// and XFS's own flags.
TEST_P(InodeFlagsTest, KeepsTheProjectIdAndTheXfsFlags)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file a project ID";
    }
    if (const std::string why = test_support::whyNotMountable(test_support::FileSystem::xfs);
        !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr std::uint32_t flags = FS_XFLAG_DAX | FS_XFLAG_NODEFRAG | FS_XFLAG_FILESTREAM;
    const Source source = GetParam();
    const test_support::MountedRun run =
        test_support::onFileSystem(test_support::FileSystem::xfs, [source]() -> std::string {
            writeFile("LinText.txt", "earlier");
            const auto attributesOf = [](const char* name) {
                fsxattr attributes{};
                const int file = ::open(name, O_RDONLY | O_CLOEXEC);
                static_cast<void>(::ioctl(file, FS_IOC_FSGETXATTR, &attributes));
                ::close(file);
                return attributes;
            };
            fsxattr wanted = attributesOf("LinText.txt");
            wanted.fsx_xflags |= flags;
            wanted.fsx_projid = 42;
            const int old = ::open("LinText.txt", O_RDONLY | O_CLOEXEC);
            const bool set = ::ioctl(old, FS_IOC_FSSETXATTR, &wanted) == 0;
            ::close(old);
            if (!set) {
                return cannotSetAttributes;
            }
            const ino_t inode = statusOf("LinText.txt").st_ino;
            std::string problems;
            if (const std::string saved = describe(saveText("LinText.txt", source));
                saved != "saved") {
                problems += "the save gave " + saved + "; ";
            }
            const fsxattr kept = attributesOf("LinText.txt");
            if (kept.fsx_projid != 42 || (kept.fsx_xflags & flags) != flags) {
                problems += "the saved file has project " + std::to_string(kept.fsx_projid) +
                            " and flags " + std::to_string(kept.fsx_xflags) + "; ";
            }
            if (statusOf("LinText.txt").st_ino == inode) {
                problems += "written in place, where a new file can have them; ";
            }
            return problems;
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    if (run.problems == cannotSetAttributes) {
        GTEST_SKIP() << run.problems;
    }
    EXPECT_EQ(run.problems, "");
}

INSTANTIATE_TEST_SUITE_P(Sources, InodeFlagsTest, ::testing::ValuesIn(test_support::bothSources),
                         test_support::sourceRowName);

}  // namespace
}  // namespace corvale
