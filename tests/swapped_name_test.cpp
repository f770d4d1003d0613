// An -i run over files that another user swaps, renames or changes while they are converted: the
// walk and the save never leave the file they name, and say so where the name changed hands.
#include "corvale/dialogue/in_place_run.h"
#include "corvale/walk/tree_walk.h"

#include "test_support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace corvale {
namespace {

namespace fs = std::filesystem;
using test_support::AnnouncedCall;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::statusOf;
using test_support::writeFile;

constexpr const char* cannotStop = "a thread cannot be stopped at its system calls here";

// A shared folder with a file to convert, and beside it what another user must never reach
// through it.
class SwappedNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory("share");
        writeFile("share/f.txt", "a\r\nb\r\n");
        fs::create_directory("outside");
        writeFile("outside/secret.txt", "secret\r\n");
    }

    // Runs -i over `names` (-r where `recursive`), calling `answer` at each of its calls of
    // `calls`; false where the run cannot be stopped so.
    bool runStopping(const std::vector<std::string>& names, bool recursive,
                     std::span<const long> calls,
                     const std::function<int(const AnnouncedCall&)>& answer, bool check = false)
    {
        InPlaceRun run;
        run.inPlace = !check;
        run.check = check;
        run.recursive = recursive;
        run.files = names;
        return test_support::answerCallsOf([&] { status = convertInPlace(run, out, errors); },
                                           calls, answer);
    }

    // What is in `folder`, by name.
    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDirectory scratch;
    test_support::StringOutput out;
    test_support::StringOutput errors;
    int status = -1;
};

// The swap most tried: the file to convert becomes a link to a file of another user's.
void linkToTheSecret()
{
    fs::remove("share/f.txt");
    fs::create_symlink("../outside/secret.txt", "share/f.txt");
}

// A swap another user makes, and what the name holds after it.
struct Swap {
    const char* name;
    void (*make)();
    // "" where share/f.txt is to be a link after the run.
    const char* holds;
};

const Swap swaps[] = {
    {"LinkToAnotherUsersFile", linkToTheSecret, ""},
    {"DanglingLink",
     [] {
         fs::remove("share/f.txt");
         fs::create_symlink("../outside/made.txt", "share/f.txt");
     },
     ""},
    {"AnotherFileRenamedOverIt",
     [] {
         writeFile("share/editor.tmp", "intruder\r\n");
         fs::rename("share/editor.tmp", "share/f.txt");
     },
     "intruder\r\n"},
};

// Where in the save the swap is made.
struct Moment {
    const char* name;
    long call;
    bool (*isIt)(const AnnouncedCall& call);
};

const Moment moments[] = {
    // The new bytes are written to an unnamed file beside, which is then given a name of its own.
    {"AtTheTemporaryFilesCreation", __NR_linkat, [](const AnnouncedCall&) { return true; }},
    {"AtTheExchange", __NR_renameat2,
     [](const AnnouncedCall& call) { return (call.arguments[4] & RENAME_EXCHANGE) != 0; }},
};

class SwapDuringTheSaveTest : public SwappedNameTest,
                              public ::testing::WithParamInterface<std::tuple<Swap, Moment>> {};

TEST_P(SwapDuringTheSaveTest, IsRefusedAndWhatTookTheNameKeepsIt)
{
    const Swap& swap = std::get<0>(GetParam());
    const Moment& moment = std::get<1>(GetParam());
    bool swapped = false;
    const std::array calls{moment.call};
    if (!runStopping({"share/f.txt"}, false, calls, [&](const AnnouncedCall& call) {
            if (!swapped && moment.isIt(call)) {
                swapped = true;
                swap.make();
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(swapped);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), "corvale-txt: share/f.txt: changed while it was converted\n");
    EXPECT_EQ(readFile("outside/secret.txt"), "secret\r\n");
    EXPECT_EQ(namesIn("outside"), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(namesIn("share"), std::vector<std::string>{"f.txt"});
    if (std::string_view(swap.holds).empty()) {
        EXPECT_TRUE(fs::is_symlink("share/f.txt"));
    } else {
        EXPECT_EQ(readFile("share/f.txt"), swap.holds);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SwapDuringTheSaveTest,
                         ::testing::Combine(::testing::ValuesIn(swaps),
                                            ::testing::ValuesIn(moments)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    std::get<1>(row.param).name;
                         });

// A mode given to the file at the last moment, after its change time was last looked at: the
// new file would not have it, so the save is refused and the file keeps it.
TEST_F(SwappedNameTest, KeepsAModeGivenAtTheExchange)
{
    ASSERT_EQ(::chmod("share/f.txt", 0644), 0);
    const std::array calls{long{__NR_renameat2}};
    bool changed = false;
    if (!runStopping({"share/f.txt"}, false, calls, [&](const AnnouncedCall& call) {
            if (!changed && (call.arguments[4] & RENAME_EXCHANGE) != 0) {
                changed = ::chmod("share/f.txt", 0600) == 0;
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), "corvale-txt: share/f.txt: changed while it was converted\n");
    EXPECT_EQ(statusOf("share/f.txt").st_mode & 07777, 0600U);
    EXPECT_EQ(readFile("share/f.txt"), "a\r\nb\r\n");
}

// A mode given to the file while it is converted, after its new file was given what it had: the
// new file is given what it has now, and the run converts it.
TEST_F(SwappedNameTest, GivesTheNewFileAModeGivenWhileItIsConverted)
{
    ASSERT_EQ(::chmod("share/f.txt", 0644), 0);
    const std::array calls{long{__NR_write}};
    bool changed = false;
    if (!runStopping({"share/f.txt"}, false, calls, [&](const AnnouncedCall&) {
            // The converted bytes, written to the file made beside once it has the old metadata.
            if (!changed) {
                changed = ::chmod("share/f.txt", 0600) == 0;
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(errors.text(), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(statusOf("share/f.txt").st_mode & 07777, 0600U);
    EXPECT_EQ(readFile("share/f.txt"), "a\nb\n");
}

// A file with a second name is written in place; another file renamed over its name while it is
// written keeps the name, and the file written gets its old bytes back.
TEST_F(SwappedNameTest, GivesAFileWrittenInPlaceItsBytesBackWhereItsNameIsTaken)
{
    fs::create_hard_link("share/f.txt", "share/second name");
    const std::array calls{long{__NR_ftruncate}};
    bool renamed = false;
    if (!runStopping({"share/f.txt"}, false, calls, [&](const AnnouncedCall&) {
            if (!renamed) {
                renamed = true;
                writeFile("share/editor.tmp", "intruder\r\n");
                fs::rename("share/editor.tmp", "share/f.txt");
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(renamed);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), "corvale-txt: share/f.txt: changed while it was converted\n");
    EXPECT_EQ(readFile("share/f.txt"), "intruder\r\n");
    EXPECT_EQ(readFile("share/second name"), "a\r\nb\r\n");
}

// An attribute given to the file at the last moment, after its change time was last looked at:
// kept, as the save is refused; whether the file had one before (copied to the new file) or none.
class LateAttributeTest : public SwappedNameTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LateAttributeTest, KeepsAnAttributeGivenAtTheExchange)
{
    if (::setxattr("share/f.txt", "user.before", "1", 1, 0) != 0) {
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
    if (!GetParam()) {
        ASSERT_EQ(::removexattr("share/f.txt", "user.before"), 0);
    }
    const std::array calls{long{__NR_renameat2}};
    bool given = false;
    if (!runStopping({"share/f.txt"}, false, calls, [&](const AnnouncedCall& call) {
            if (!given && (call.arguments[4] & RENAME_EXCHANGE) != 0) {
                given = ::setxattr("share/f.txt", "user.note", "late", 4, 0) == 0;
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(given);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), "corvale-txt: share/f.txt: changed while it was converted\n");
    EXPECT_EQ(test_support::attributeOf("share/f.txt", "user.note"), "late");
    EXPECT_EQ(readFile("share/f.txt"), "a\r\nb\r\n");
}

INSTANTIATE_TEST_SUITE_P(HadOneBefore, LateAttributeTest, ::testing::Bool(), [](const auto& row) {
    return std::string(row.param ? "WithOneBefore" : "WithNoneBefore");
});

// Bytes written to the file after it was read, before its save: converting what was read would
// undo them.
TEST_F(SwappedNameTest, LeavesAFileWrittenAfterItWasRead)
{
    const std::array calls{long{__NR_openat}};
    bool appended = false;
    if (!runStopping({"share/f.txt"}, false, calls, [&](const AnnouncedCall& call) {
            // The stopped thread is one of this process: its argument is an address here.
            const std::string_view path =
                reinterpret_cast<const char*>(call.arguments[1]);  // NOLINT
            if (!appended && path.starts_with("/proc/self/fd/") &&
                (call.arguments[2] & O_ACCMODE) == O_WRONLY) {
                appended = true;
                const int file = ::open("share/f.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
                static_cast<void>(::write(file, "c\r\n", 3));
                ::close(file);
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(appended);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), "corvale-txt: share/f.txt: changed while it was converted\n");
    EXPECT_EQ(readFile("share/f.txt"), "a\r\nb\r\nc\r\n");
}

// Bytes added to the file after it was opened, before it was read: it is longer than it was when
// the walk found it, and is read to its new end all the same; what was found of it is gone, so it
// is left as it is.
TEST_F(SwappedNameTest, LeavesAFileThatGrewBeforeItWasRead)
{
    const std::array calls{long{__NR_read}};
    bool appended = false;
    if (!runStopping({"share/f.txt"}, false, calls, [&](const AnnouncedCall& call) {
            std::array<char, 64> path{};
            const std::string link = "/proc/self/fd/" + std::to_string(call.arguments[0]);
            const ssize_t length = ::readlink(link.c_str(), path.data(), path.size() - 1);
            if (!appended && length > 0 &&
                std::string_view(path.data(), static_cast<std::size_t>(length))
                    .ends_with("/share/f.txt")) {
                appended = true;
                const int file = ::open("share/f.txt", O_WRONLY | O_APPEND | O_CLOEXEC);
                static_cast<void>(::write(file, "c\r\n", 3));
                ::close(file);
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(appended);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), "corvale-txt: share/f.txt: changed while it was converted\n");
    EXPECT_EQ(readFile("share/f.txt"), "a\r\nb\r\nc\r\n");
}

// A swap made once a folder was listed, before what it listed is reached.
struct AfterListing {
    const char* name;
    void (*make)();
    const char* said;
};

const AfterListing afterListings[] = {
    {"FileForALink", linkToTheSecret, "corvale-txt: share/f.txt: changed while it was converted\n"},
    {"FolderForALink",
     [] {
         fs::rename("share/sub", "sub moved");
         fs::create_directory_symlink("../outside", "share/sub");
     },
     "corvale-txt: share/sub: changed while it was converted\n"},
};

class SwapAfterListingTest : public SwappedNameTest,
                             public ::testing::WithParamInterface<AfterListing> {};

TEST_P(SwapAfterListingTest, IsNotFollowed)
{
    fs::create_directory("share/sub");
    writeFile("share/sub/g.txt", "g\r\n");
    // The listing of share ends at its second call, which reads nothing more.
    const std::array calls{long{__NR_getdents64}};
    int listings = 0;
    if (!runStopping({"share"}, true, calls, [&](const AnnouncedCall&) {
            if (++listings == 2) {
                GetParam().make();
            }
            return 0;
        })) {
        GTEST_SKIP() << cannotStop;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), GetParam().said);
    EXPECT_EQ(readFile("outside/secret.txt"), "secret\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, SwapAfterListingTest, ::testing::ValuesIn(afterListings),
                         test_support::rowName);

// A folder whose listing fails is said, and the run fails: a check that passed would be a lie.
class FailingListingTest : public SwappedNameTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailingListingTest, IsSaidAndFailsTheRun)
{
    const bool check = GetParam();
    fs::create_directory("share/sub");
    writeFile("share/sub/g.txt", "g\r\n");
    // The first two calls list share; the third would list share/sub.
    const std::array calls{long{__NR_getdents64}};
    int listings = 0;
    if (!runStopping(
            {"share"}, true, calls, [&](const AnnouncedCall&) { return ++listings == 3 ? EIO : 0; },
            check)) {
        GTEST_SKIP() << cannotStop;
    }
    EXPECT_EQ(status, check ? 2 : 1);
    EXPECT_EQ(errors.text(), "corvale-txt: share/sub: Input/output error\n");
    EXPECT_EQ(readFile("share/sub/g.txt"), "g\r\n");
    EXPECT_EQ(readFile("share/f.txt"), check ? "a\r\nb\r\n" : "a\nb\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, FailingListingTest, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Check" : "InPlace"; });

// A tree far deeper than a path can name, walked by descriptor: each file converted, the
// descriptors it holds bounded. Made and removed by descriptor too.
class DeepTreeTest : public ::testing::Test {
protected:
    static constexpr int depth = 48;

    void SetUp() override
    {
        int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < depth; ++level) {
            ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
            const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            ASSERT_GE(inner, 0);
            folders.push_back(inner);
            folder = inner;
        }
        const int file = ::openat(folder, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::write(file, "a\r\n", 3), 3);
        ::close(file);
    }

    void TearDown() override
    {
        static_cast<void>(::unlinkat(folders.back(), "f.txt", 0));
        for (auto level = folders.rbegin(); level != folders.rend(); ++level) {
            const int above = std::next(level) == folders.rend() ? AT_FDCWD : *std::next(level);
            ::close(*level);
            static_cast<void>(::unlinkat(above, name.c_str(), AT_REMOVEDIR));
        }
    }

    ScratchDirectory scratch;
    const std::string name = std::string(200, 'd');
    std::vector<int> folders;
};

TEST_F(DeepTreeTest, IsWalkedToItsBottom)
{
    const test_support::Finished run =
        test_support::runWithPipes("", nullptr, nullptr, {"-rix", name.c_str()});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    std::array<char, 8> bytes{};
    const int file = ::openat(folders.back(), "f.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_EQ(::read(file, bytes.data(), bytes.size()), 2);
    ::close(file);
    EXPECT_EQ(std::string(bytes.data(), 2), "a\n");
}

// Mount points below the folder named: entered as any folder, or with -x not at all; a bind
// mount of a folder above is never walked again.
struct MountRow {
    const char* name;
    bool oneFileSystem;
    // Bound onto tree/mounted: the folder "elsewhere" beside the tree, or the tree itself.
    bool loop;
    const char* said;
    const char* insideHolds;
};

const MountRow mountRows[] = {
    {"BindMountEntered", false, false, "", "m\n"},
    {"BindMountLeftOutWithX", true, false, "", "m\r\n"},
    {"BindMountLoopNotWalkedAgain", false, true,
     "corvale-txt: tree/mounted: a folder above it on the walk, not walked again\n", ""},
};

class MountPointTest : public ::testing::TestWithParam<MountRow> {
protected:
    ScratchDirectory scratch;
};

TEST_P(MountPointTest, IsWalkedAsAsked)
{
    const MountRow& row = GetParam();
    if (row.oneFileSystem &&
        mountIdOf(FileDescriptor(::open(".", O_PATH | O_CLOEXEC)).get()) == 0) {
        GTEST_SKIP() << "no mount IDs told here (statx STATX_MNT_ID), which tell a bind mount";
    }
    fs::create_directories("tree/mounted");
    writeFile("tree/t.txt", "t\r\n");
    fs::create_directory("elsewhere");
    writeFile("elsewhere/m.txt", "m\r\n");
    const test_support::MountedRun mounted = test_support::runWithOwnMounts(
        [&row]() -> std::string {
            const char* source = row.loop ? "tree" : "elsewhere";
            if (::mount(source, "tree/mounted", nullptr, MS_BIND, nullptr) != 0) {
                return std::string("bind mount: ") + std::strerror(errno);
            }
            return "";
        },
        [&row]() -> std::string {
            InPlaceRun run;
            run.inPlace = true;
            run.recursive = true;
            run.oneFileSystem = row.oneFileSystem;
            run.files = {"tree"};
            test_support::StringOutput out;
            test_support::StringOutput errors;
            const int status = convertInPlace(run, out, errors);
            std::string found;
            if (status != 0 || errors.text() != row.said) {
                found += "status " + std::to_string(status) + ", said '" + errors.text() + "'; ";
            }
            if (readFile("tree/t.txt") != "t\n") {
                found += "tree/t.txt not converted; ";
            }
            if (!row.loop && readFile("elsewhere/m.txt") != row.insideHolds) {
                found += "elsewhere/m.txt holds '" + readFile("elsewhere/m.txt") + "'; ";
            }
            return found;
        });
    if (!mounted.whyNotMounted.empty()) {
        GTEST_SKIP() << mounted.whyNotMounted;
    }
    EXPECT_EQ(mounted.problems, "");
}

INSTANTIATE_TEST_SUITE_P(Table, MountPointTest, ::testing::ValuesIn(mountRows),
                         test_support::rowName);

// Where the walk found a file that no new file can take the place of, the run writes it in place:
// a file named that is a mount point, and the files of a folder that lets no name go.
class InPlaceInTreeTest : public SwappedNameTest {
protected:
    // Runs -ri over `name`; what was wrong, or "".
    static std::string converted(const char* name, const char* file, const char* holder,
                                 ino_t inode)
    {
        InPlaceRun run;
        run.inPlace = true;
        run.recursive = true;
        run.files = {name};
        test_support::StringOutput out;
        test_support::StringOutput errors;
        std::string found;
        if (const int status = convertInPlace(run, out, errors);
            status != 0 || !errors.text().empty()) {
            found += "status " + std::to_string(status) + ", said '" + errors.text() + "'; ";
        }
        if (readFile(file) != "a\n") {
            found += std::string(file) + " holds '" + readFile(file) + "'; ";
        }
        if (statusOf(holder).st_ino != inode) {
            found += std::string(holder) + " is another file; ";
        }
        return found;
    }
};

TEST_F(InPlaceInTreeTest, WritesABindMountedFileInPlace)
{
    fs::create_directory("tree");
    writeFile("tree/t.txt", "");
    writeFile("elsewhere.txt", "a\r\n");
    const ino_t inode = statusOf("elsewhere.txt").st_ino;
    const test_support::MountedRun mounted = test_support::runWithOwnMounts(
        [] {
            return ::mount("elsewhere.txt", "tree/t.txt", nullptr, MS_BIND, nullptr) == 0
                       ? std::string()
                       : std::string("a bind mount: ") + std::strerror(errno);
        },
        [inode] { return converted("tree/t.txt", "tree/t.txt", "elsewhere.txt", inode); });
    if (!mounted.whyNotMounted.empty()) {
        GTEST_SKIP() << mounted.whyNotMounted;
    }
    EXPECT_EQ(mounted.problems, "");
    EXPECT_EQ(readFile("elsewhere.txt"), "a\n");
}

TEST_F(InPlaceInTreeTest, WritesTheFilesOfAnAppendOnlyFolderInPlace)
{
    fs::create_directories("tree/locked");
    writeFile("tree/locked/f.txt", "a\r\n");
    const ino_t inode = statusOf("tree/locked/f.txt").st_ino;
    if (!test_support::setInodeFlag("tree/locked", FS_APPEND_FL, true)) {
        GTEST_SKIP() << "a folder cannot be made append-only here";
    }
    const std::string problems = converted("tree", "tree/locked/f.txt", "tree/locked/f.txt", inode);
    const std::vector<std::string> names = namesIn("tree/locked");
    static_cast<void>(test_support::setInodeFlag("tree/locked", FS_APPEND_FL, false));
    EXPECT_EQ(problems, "");
    EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
}

// A file that holds a NUL is binary whatever the rest holds: nothing past the block where it is
// found is read, by -i or by --check.
struct BinaryFile {
    const char* name;
    std::size_t size;
    std::size_t firstNul;
    bool check;
};

class BinaryFileTest : public SwappedNameTest, public ::testing::WithParamInterface<BinaryFile> {};

TEST_P(BinaryFileTest, IsReadNoFurtherThanItsFirstNul)
{
    std::string bytes(GetParam().size, 'x');
    bytes[GetParam().firstNul] = '\0';
    bytes.replace(bytes.size() - 2, 2, "\r\n");
    writeFile("share/f.bin", bytes);
    const std::array calls{long{__NR_read}, long{__NR_pread64}};
    std::uint64_t asked = 0;
    if (!runStopping(
            {"share/f.bin"}, false, calls,
            [&](const AnnouncedCall& call) {
                // Only the reads of the file: a thread's first allocation reads what processors
                // there are, say.
                std::error_code unknown;
                const fs::path read =
                    fs::read_symlink("/proc/self/fd/" + std::to_string(call.arguments[0]), unknown);
                if (read.filename() == "f.bin") {
                    asked += call.arguments[2];
                }
                return 0;
            },
            GetParam().check)) {
        GTEST_SKIP() << cannotStop;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.text(), "");
    // The blocks of 1 MiB up to the one with the NUL.
    EXPECT_LE(asked, (GetParam().firstNul / (1U << 20) + 1) * (1U << 20));
    EXPECT_EQ(readFile("share/f.bin"), bytes);
}

const BinaryFile binaryFiles[] = {
    {"NulInTheFirstBlockInPlace", 8U << 20, 100, false},
    {"NulInTheFirstBlockChecked", 8U << 20, 100, true},
    {"NulInTheFirstBlockOfABiggerFileInPlace", 20U << 20, 100, false},
    {"NulInTheFirstBlockOfABiggerFileChecked", 20U << 20, 100, true},
    {"NulInTheSecondBlockInPlace", 20U << 20, 3U << 19, false},
    {"NulInTheSecondBlockChecked", 20U << 20, 3U << 19, true},
};

INSTANTIATE_TEST_SUITE_P(Table, BinaryFileTest, ::testing::ValuesIn(binaryFiles),
                         test_support::rowName);

// A check whose names cannot be written has not told what it was asked: it says so and fails.
TEST(CheckOutputTest, SaysWhereItsNamesCannotBeWritten)
{
    const ScratchDirectory scratch;
    writeFile("f.txt", "a\r\n");
    const test_support::Finished run =
        test_support::runWithPipes("", "/dev/full", nullptr, {"--check", "f.txt"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, "corvale-txt: write error: No space left on device\n");
}

}  // namespace
}  // namespace corvale
