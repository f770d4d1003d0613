// Fails each system call of a conversion in turn, every occurrence of it from the opening of the
// input to the end of the save, and checks after each run that the save kept its promise:
// complete with all the old file's metadata, or failed with the reason of the call that failed
// and everything as it was, the input included, with nothing left behind.
#include "corvale/conversion/line_ends.h"
#include "corvale/dialogue/command_line.h"
#include "corvale/dialogue/in_place_run.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/system/file_descriptor.h"
#include "corvale/system/opened_file.h"
#include "dialogue/streamed_conversion.h"
#include "string_console.h"
#include "test_support.h"

#include <acl/libacl.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::Source;
using test_support::writeFile;

const std::string windowsText = "the text\r\nto convert\r\n";
const std::string newText = "the text\nto convert\n";

// Every call a save makes that can fail, where this processor has it.
constexpr std::array saveCalls{
    long{__NR_openat},          long{__NR_close},      long{__NR_read},       long{__NR_pread64},
    long{__NR_write},           long{__NR_pwrite64},   long{__NR_ftruncate},  long{__NR_fallocate},
    long{__NR_fchown},          long{__NR_fchmod},     long{__NR_fsetxattr},  long{__NR_fgetxattr},
    long{__NR_flistxattr},      long{__NR_ioctl},      long{__NR_renameat2},  long{__NR_linkat},
    long{__NR_unlinkat},        long{__NR_statx},      long{__NR_newfstatat}, long{__NR_fstat},
    long{__NR_faccessat},       long{__NR_faccessat2}, long{__NR_readlinkat}, long{__NR_fcntl},
    long{__NR_copy_file_range}, long{__NR_lseek},      long{__NR_capget},     long{__NR_getrandom},
    long{__NR_utimensat},       long{__NR_llistxattr}, long{__NR_lgetxattr},
};

// All that a save may change of a file: its bytes and every piece of its metadata.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    std::string acl;
    std::string note;
    std::string linkTarget;

    bool operator==(const FileState&) const = default;
};

FileState stateOf(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return {};
    }
    FileState state;
    state.mode = status.st_mode;
    state.owner = status.st_uid;
    state.group = status.st_gid;
    if (S_ISLNK(status.st_mode)) {
        state.linkTarget = fs::read_symlink(path).string();
        return state;
    }
    state.links = status.st_nlink;
    if (S_ISREG(status.st_mode)) {
        state.bytes = readFile(path);
        state.acl = test_support::aclOf(path);
        state.note = test_support::attributeOf(path, "user.note");
    }
    return state;
}

// Every entry under the current folder, by its path.
using Tree = std::map<std::string, FileState>;

Tree treeHere()
{
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        tree[entry.path().lexically_normal().string()] = stateOf(entry.path());
    }
    return tree;
}

std::string describe(const FileState& state)
{
    std::ostringstream text;
    text << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec << ", "
         << state.owner << ":" << state.group << ", " << state.links << " links, acl '" << state.acl
         << "', note '" << state.note << "'";
    return text.str();
}

// What differs between two trees, in words; empty where nothing does.
std::string differences(const Tree& before, const Tree& after)
{
    std::string found;
    for (const auto& [name, state] : before) {
        const auto now = after.find(name);
        if (now == after.end()) {
            found += name + " is gone; ";
        } else if (!(now->second == state)) {
            found += name + " was " + describe(state) + ", is " + describe(now->second) + "; ";
        }
    }
    for (const auto& [name, state] : after) {
        if (!before.contains(name)) {
            found += name + " was made; ";
        }
    }
    return found;
}

// One way a save can go, set up afresh in an empty folder before each run.
struct SavePath {
    const char* name;
    std::function<void()> setUp;
    // What is saved to, and the file it leads to.
    const char* target;
    const char* savedFile;
    Source source;
    // The setup needs root (other owners, append-only folders).
    bool needsRoot;
};

constexpr uid_t otherUser = 4321;
constexpr gid_t otherGroup = 4322;

void oldFileWithMetadata(const char* path)
{
    writeFile(path, "the earlier text, longer than what replaces it\n");
    fs::permissions(path, fs::perms(0640));
    acl_t acl = acl_from_text("u::rw,u:4321:r,g::r,m::r,o::-");
    static_cast<void>(acl_set_file(path, ACL_TYPE_ACCESS, acl));
    acl_free(acl);
    static_cast<void>(::setxattr(path, "user.note", "kept", 4, 0));
}

void hardLinked(const std::string& text)
{
    writeFile("LinText.txt", text);
    fs::create_hard_link("LinText.txt", "other name");
}

void appendOnlyFolder(bool withOldFile)
{
    fs::create_directory("appendonly");
    if (withOldFile) {
        writeFile("appendonly/LinText.txt", "old");
    }
    if (!test_support::setInodeFlag("appendonly", FS_APPEND_FL, true)) {
        throw std::runtime_error("cannot make a folder append-only here");
    }
}

const SavePath savePaths[] = {
    {"NewFile", [] {}, "LinText.txt", "LinText.txt", Source::temporaryFolder, false},
    {"NewFileUnnamed", [] {}, "LinText.txt", "LinText.txt", Source::unnamedFile, false},
    {"Replace", [] { oldFileWithMetadata("LinText.txt"); }, "LinText.txt", "LinText.txt",
     Source::temporaryFolder, false},
    {"ReplaceUnnamed", [] { oldFileWithMetadata("LinText.txt"); }, "LinText.txt", "LinText.txt",
     Source::unnamedFile, false},
    {"ReplaceAnotherOwnersFile",
     [] {
         oldFileWithMetadata("LinText.txt");
         fs::permissions(".", fs::perms::all);
         static_cast<void>(::chown("LinText.txt", otherUser, otherGroup));
     },
     "LinText.txt", "LinText.txt", Source::temporaryFolder, true},
    {"InPlaceOldShorter", [] { hardLinked("old"); }, "LinText.txt", "LinText.txt",
     Source::temporaryFolder, false},
    {"InPlaceOldLonger", [] { hardLinked(std::string(300, 'o')); }, "LinText.txt", "LinText.txt",
     Source::temporaryFolder, false},
    {"AppendOnlyWithOldFile", [] { appendOnlyFolder(true); }, "appendonly/LinText.txt",
     "appendonly/LinText.txt", Source::temporaryFolder, true},
    {"AppendOnlyNewFile", [] { appendOnlyFolder(false); }, "appendonly/LinText.txt",
     "appendonly/LinText.txt", Source::temporaryFolder, true},
    {"ThroughALink",
     [] {
         fs::create_directory("elsewhere");
         oldFileWithMetadata("elsewhere/target.txt");
         fs::create_symlink("elsewhere/target.txt", "LinText.txt");
     },
     "LinText.txt", "elsewhere/target.txt", Source::temporaryFolder, false},
};

struct Sweep {
    const char* name;
    int error;
    // Whether the call after the failing one fails too, which is the first call of what the
    // failure set off (the put-back, the removal of a temporary file).
    bool twoFaults = false;
};

class SaveFaultSweepTest : public ::testing::TestWithParam<std::tuple<SavePath, Sweep>> {};

// Takes out of `before` and `after` the file `name` where what a failed save said of it is true:
// `changed` where it said the file holds part of the new bytes.
std::string checkSaid(Tree& before, Tree& after, const std::string& name, bool changed)
{
    std::string found;
    if (!after.contains(name)) {
        found += "the line names " + name + ", which is not there; ";
    } else if (changed && before.contains(name) && before.at(name).bytes == after.at(name).bytes) {
        found += "the line says " + name + " holds part of the new bytes, but it is as it was; ";
    }
    before.erase(name);
    after.erase(name);
    return found;
}

// What one run with the call numbered `failing` failed found wrong; `calls` is set to how many
// calls the save made. Where `twoFaults`, the next call fails too, and a failed save's line must
// tell the truth of what it left.
std::string runFailing(const SavePath& path, int failing, int error, int& calls, long& failedCall,
                       bool twoFaults)
{
    const ScratchDirectory scratch;
    writeFile("input.txt", windowsText);
    path.setUp();
    const Tree before = treeHere();
    SaveOutcome outcome;
    std::optional<LeftBehind> leftBehind;
    bool loadFailed = false;
    calls = test_support::failOneCall(
        [&] {
            // As the program converts: the question's file opened, loaded, rewritten, saved; the
            // bytes held in an unnamed file where the path says so.
            const Outcome<OpenedFile> opened = openRegularFile("input.txt");
            if (!opened.ok()) {
                loadFailed = true;
                return;
            }
            Outcome<SaveInProgress, SaveProblem> begun =
                SaveInProgress::begin(path.target, test_support::holdingFor(path.source));
            if (!begun.ok()) {
                outcome = begun.problem();
                loadFailed = begun.problem().kind == SaveProblem::Kind::noBuffer;
                return;
            }
            SaveInProgress& output = begun.value();
            const Outcome<std::size_t, StreamProblem> converted = convertStreamed(
                opened.value().file.get(), false,
                [&output](std::span<const std::byte> block) { return output.write(block); },
                [](std::size_t) {});
            if (!converted.ok()) {
                loadFailed = converted.problem().kind != StreamProblem::Kind::writeFailed;
                outcome = converted.problem().written;
                return;
            }
            const Outcome<SaveMade, SaveProblem> committed = output.commit();
            outcome = test_support::asSaveOutcome(committed);
            leftBehind = committed.ok() ? committed.value().leftBehind : std::nullopt;
        },
        saveCalls, failing, error, &failedCall, twoFaults ? failing + 1 : -1);
    Tree after = treeHere();
    // The append-only flag is taken off, so that the folder can go.
    static_cast<void>(test_support::setInodeFlag("appendonly", FS_APPEND_FL, false));
    if (calls < 0) {
        return "";
    }
    const bool failedOne = failing < calls;
    const std::string saved = fs::path(path.savedFile).lexically_normal().string();
    if (loadFailed) {
        // Nothing is written where the input could not be read; the dialogue says why.
        return differences(before, after) + (failedOne ? "" : "the load failed; ");
    }
    if (!outcome.ok()) {
        const SaveProblem& problem = outcome.problem();
        std::string found;
        if (problem.error != error || !failedOne) {
            found += "failed with '" + std::system_category().message(problem.error) + "'; ";
        }
        const bool saidLeft =
            problem.restoreError != 0 || !problem.leftBehind.empty() || problem.leftEmpty;
        if (saidLeft && !twoFaults) {
            found += "reported something left; ";
        }
        Tree expected = before;
        if (twoFaults && (problem.restoreError != 0 || problem.leftEmpty)) {
            found += checkSaid(expected, after, saved,
                               problem.restoreError != 0 && !problem.restoreUnchecked);
            expected.erase("other name");
            after.erase("other name");
        }
        if (twoFaults && !problem.leftBehind.empty()) {
            const std::string folder = fs::path(saved).parent_path().string();
            found += checkSaid(expected, after,
                               (folder.empty() ? "" : folder + "/") + problem.leftBehind, false);
        }
        return found + differences(expected, after);
    }
    // Complete: the saved file has the new bytes and all the old one had; nothing else changed,
    // but a file said to be left behind.
    Tree expected = before;
    std::string found;
    if (leftBehind) {
        const std::string folder = fs::path(saved).parent_path().string();
        found += checkSaid(expected, after, (folder.empty() ? "" : folder + "/") + leftBehind->name,
                           false);
        if (!twoFaults) {
            found += "said " + leftBehind->name + " was left behind; ";
        }
    }
    FileState savedState = before.contains(saved)  ? before.at(saved)
                           : after.contains(saved) ? after.at(saved)
                                                   : FileState{};
    savedState.bytes = newText;
    expected[saved] = savedState;
    if (before.contains("other name")) {
        expected["other name"].bytes = newText;
    }
    return found + differences(expected, after);
}

TEST_P(SaveFaultSweepTest, EndsCompleteOrWithTheOldFileAsItWas)
{
    const auto& [path, sweep] = GetParam();
    if (path.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "the setup needs root";
    }
    int failedRuns = 0;
    int calls = 0;
    // Until a run where no call failed, as the save made fewer calls than the number failed.
    for (int failing = 0; failing <= calls; ++failing) {
        std::string found;
        long failedCall = -1;
        try {
            found = runFailing(path, failing, sweep.error, calls, failedCall, sweep.twoFaults);
        } catch (const std::runtime_error& reason) {
            GTEST_SKIP() << reason.what();
        }
        if (calls < 0) {
            GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
        }
        EXPECT_EQ(found, "") << "with call " << failing << " of " << calls
                             << " failed, system call number " << failedCall;
        if (failing >= calls) {
            break;
        }
        failedRuns += found.empty() ? 0 : 1;
        if (failedRuns > 5) {
            break;
        }
    }
    RecordProperty("calls", calls);
}

const Sweep sweeps[] = {
    {"Eio", EIO},
    {"Enospc", ENOSPC},
    {"TwoEio", EIO, true},
    {"TwoEnospc", ENOSPC, true},
};

INSTANTIATE_TEST_SUITE_P(Table, SaveFaultSweepTest,
                         ::testing::Combine(::testing::ValuesIn(savePaths),
                                            ::testing::ValuesIn(sweeps)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    std::get<1>(row.param).name;
                         });

// Fills the file system of the current folder with the file "filler", all but `room` bytes of
// it: less than a save needs, so that a reservation can take some and then fail.
void fillTheDisk(off_t room)
{
    const int filler = ::open("filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string chunk(std::size_t{1} << 20, 'f');
    for (std::size_t size = chunk.size(); size > 0 && filler >= 0; size /= 16) {
        while (::write(filler, chunk.data(), size) > 0) {
        }
    }
    struct stat status {};
    if (::fstat(filler, &status) == 0) {
        static_cast<void>(::ftruncate(filler, std::max<off_t>(status.st_size - room, 0)));
    }
    ::close(filler);
}

std::set<std::string> namesHere()
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::uint64_t freeBlocks()
{
    // What the file system gives back later (xfs frees the inodes of closed unnamed files in the
    // background) is given back now.
    const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    static_cast<void>(::syncfs(folder));
    ::close(folder);
    struct statvfs status {};
    return ::statvfs(".", &status) == 0 ? status.f_bfree : 0;
}

// What a check on a file system of its own says where that file system lacks hard links.
const std::string noHardLinks = "no hard links here";

// Passes a run on a file system of its own that found nothing wrong; skips one that could not be
// mounted, or whose file system has no hard links.
void judge(const test_support::MountedRun& run)
{
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    if (run.problems == noHardLinks) {
        GTEST_SKIP() << run.problems;
    }
    EXPECT_EQ(run.problems, "");
}

// How the old LinText.txt is to be replaced: in place (it has another name), or by a new file.
enum class Way { inPlace, replaced };

class FullDiskTest : public ::testing::TestWithParam<std::tuple<test_support::FileSystem, Way>> {
protected:
    ScratchDirectory scratch;
};

// The old file keeps its bytes and its length, and the disk its free room, wherever the save
// finds no room for the new bytes: an in-place write given back, a reservation that failed
// part way given back too.
TEST_P(FullDiskTest, LeavesTheOldFileAndTheFreeRoomAsTheyWere)
{
    const auto& [fileSystem, way] = GetParam();
    if (const std::string why = test_support::whyNotMountable(fileSystem); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const bool inPlace = way == Way::inPlace;
    // fusefat says a write on a full disk is not permitted.
    const int fullDiskError = fileSystem == test_support::FileSystem::fat32 ? EPERM : ENOSPC;
    const test_support::MountedRun run =
        test_support::onFileSystem(fileSystem, [inPlace, fullDiskError] {
            const std::string old(5000, 'o');
            writeFile("LinText.txt", old);
            if (inPlace && ::link("LinText.txt", "other name") != 0) {
                return noHardLinks;
            }
            fillTheDisk(off_t{256} << 10);
            const std::set<std::string> namesBefore = namesHere();
            const std::uint64_t freeBefore = freeBlocks();
            const SaveOutcome outcome = test_support::saveText(
                "LinText.txt", Source::temporaryFolder, std::string(1 << 20, 'n'));
            std::string found;
            if (outcome.error() != fullDiskError) {
                found += "the save came to '" + test_support::describe(outcome) + "'; ";
            }
            if (readFile("LinText.txt") != old) {
                found += "LinText.txt holds " + std::to_string(readFile("LinText.txt").size()) +
                         " bytes of other text; ";
            }
            // btrfs counts a block more or less as its own records change with any write; what a
            // reservation would keep is the room left, 64 blocks.
            constexpr std::uint64_t bookkeeping = 2;
            if (freeBlocks() + bookkeeping < freeBefore) {
                found += std::to_string(freeBefore - freeBlocks()) + " blocks were taken; ";
            }
            if (namesHere() != namesBefore) {
                found += "something was left behind; ";
            }
            return found;
        });
    judge(run);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FullDiskTest,
                         ::testing::Combine(::testing::Values(test_support::FileSystem::ext4,
                                                              test_support::FileSystem::xfs,
                                                              test_support::FileSystem::btrfs,
                                                              test_support::FileSystem::fat32,
                                                              test_support::FileSystem::exfat,
                                                              test_support::FileSystem::ntfs),
                                            ::testing::Values(Way::inPlace, Way::replaced)),
                         [](const auto& row) {
                             return test_support::fileSystemName(std::get<0>(row.param)) +
                                    (std::get<1>(row.param) == Way::inPlace ? "InPlace"
                                                                            : "Replaced");
                         });

// A file with other names is rewritten in place with no more room than the plain open needs: on
// a full disk where it already has room for the new bytes, and with room for what it grows by.
// Where the old bytes are kept as a clone (btrfs, xfs), each overwritten extent the clone shares
// takes new room; the old bytes are then kept as data instead, and the file emptied first as the
// plain open empties it, so that a file system that writes every block anew (btrfs) gives the
// old ones back first.
struct RoomCase {
    const char* name;
    std::size_t oldSize;
    std::size_t newSize;
    // The free room before the save.
    off_t room;
};

const RoomCase roomCases[] = {
    {"SmallerOnAFullDisk", std::size_t{2} << 20, (std::size_t{2} << 20) - 4096, 0},
    {"LargerWithRoomForTheGrowth", std::size_t{8} << 20, std::size_t{9} << 20, off_t{4} << 20},
};

class InPlaceRoomTest
    : public ::testing::TestWithParam<std::tuple<test_support::FileSystem, RoomCase>> {
protected:
    ScratchDirectory scratch;
};

TEST_P(InPlaceRoomTest, NeedsNoMoreRoomThanThePlainOpen)
{
    const auto& [fileSystem, room] = GetParam();
    if (const std::string why = test_support::whyNotMountable(fileSystem); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const test_support::MountedRun run = test_support::onFileSystem(fileSystem, [&room = room] {
        const std::string old(room.oldSize, 'o');
        const std::string text(room.newSize, 'n');
        writeFile("LinText.txt", old);
        if (::link("LinText.txt", "other name") != 0) {
            return noHardLinks;
        }
        fillTheDisk(room.room);
        const SaveOutcome outcome =
            test_support::saveText("LinText.txt", Source::temporaryFolder, text);
        std::string found;
        if (!outcome.ok()) {
            found += "the save came to '" + test_support::describe(outcome) + "'; ";
        }
        if (readFile("LinText.txt") != (outcome.ok() ? text : old)) {
            found += "LinText.txt holds other bytes; ";
        }
        if (readFile("other name") != readFile("LinText.txt")) {
            found += "the other name has other bytes; ";
        }
        return found;
    });
    judge(run);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, InPlaceRoomTest,
                         ::testing::Combine(::testing::Values(test_support::FileSystem::ext4,
                                                              test_support::FileSystem::xfs,
                                                              test_support::FileSystem::btrfs,
                                                              test_support::FileSystem::ntfs),
                                            ::testing::ValuesIn(roomCases)),
                         [](const auto& row) {
                             return test_support::fileSystemName(std::get<0>(row.param)) +
                                    std::get<1>(row.param).name;
                         });

// -ri over two files and a folder with a third, with each call of the run failed in turn (the
// walk's listing too): every file ends converted, with all it had, or as it was and named in a
// line of its own or of its folder's; the one that needs no change is never written; nothing is
// left behind; the status says whether any failed.
struct InPlaceFiles {
    const char* name;
    // Each file to convert has a second name, so that it is written in place.
    bool hardLinked;
};

class InPlaceRunFaultSweepTest : public ::testing::TestWithParam<std::tuple<InPlaceFiles, Sweep>> {
};

// The second name of the file `name`: in the current folder.
std::string linkOf(const std::string& name)
{
    return fs::path(name).filename().string() + " link";
}

// What one run with the call numbered `failing` failed found wrong; `calls` is set to how many
// calls the run made.
std::string runInPlaceFailing(bool hardLinked, int failing, int error, int& calls)
{
    const ScratchDirectory scratch;
    const std::map<std::string, std::pair<std::string, std::string>> texts{
        {"a.txt", {"a\r\nb\r\n", "a\nb\n"}},
        {"b.txt", {"a\nb\n", "a\nb\n"}},
        {"sub/c.txt", {std::string(300, 'c') + "\r\n", std::string(300, 'c') + "\n"}},
    };
    fs::create_directory("sub");
    for (const auto& [name, text] : texts) {
        oldFileWithMetadata(name.c_str());
        writeFile(name, text.first);
        // The second name is in the folder named, outside the walk, so that each file is
        // reached once.
        if (hardLinked && name != "b.txt") {
            fs::create_hard_link(name, linkOf(name));
        }
    }
    const Tree before = treeHere();
    InPlaceRun run;
    run.inPlace = true;
    run.recursive = true;
    run.files = {"a.txt", "b.txt", "sub"};
    test_support::StringOutput out;
    test_support::StringOutput errors;
    int status = -1;
    std::vector<long> runCalls(saveCalls.begin(), saveCalls.end());
    runCalls.push_back(__NR_getdents64);
    calls = test_support::failOneCall([&] { status = convertInPlace(run, out, errors); }, runCalls,
                                      failing, error);
    if (calls < 0) {
        return "";
    }
    Tree after = treeHere();
    Tree expected = before;
    std::string found;
    const std::string& said = errors.text();
    for (const auto& [name, text] : texts) {
        // A file of a folder that could not be opened or listed is named by the folder's line.
        const bool named =
            said.find("corvale-txt: " + name + ": ") != std::string::npos ||
            (name.starts_with("sub/") && said.find("corvale-txt: sub: ") != std::string::npos);
        const bool converted = after.contains(name) && after.at(name).bytes == text.second &&
                               text.first != text.second;
        if (converted) {
            expected[name].bytes = text.second;
            if (hardLinked) {
                expected[linkOf(name)].bytes = text.second;
            }
        }
        if (named == converted && text.first != text.second) {
            found += name + (named ? " is converted but named as failed; "
                                   : " is not converted and not named; ");
        }
    }
    if ((status == 0) != said.empty()) {
        found += "exit status " + std::to_string(status) + " with '" + said + "'; ";
    }
    return found + differences(expected, after);
}

TEST_P(InPlaceRunFaultSweepTest, LeavesEachFileConvertedOrAsItWasAndNamed)
{
    const auto& [files, sweep] = GetParam();
    int calls = 0;
    int failedRuns = 0;
    for (int failing = 0; failing <= calls; ++failing) {
        const std::string found = runInPlaceFailing(files.hardLinked, failing, sweep.error, calls);
        if (calls < 0) {
            GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
        }
        EXPECT_EQ(found, "") << "with call " << failing << " of " << calls << " failed";
        failedRuns += found.empty() ? 0 : 1;
        if (failing >= calls || failedRuns > 5) {
            break;
        }
    }
    RecordProperty("calls", calls);
}

const InPlaceFiles inPlaceFiles[] = {{"Replaced", false}, {"HardLinked", true}};

INSTANTIATE_TEST_SUITE_P(Table, InPlaceRunFaultSweepTest,
                         ::testing::Combine(::testing::ValuesIn(inPlaceFiles),
                                            ::testing::Values(sweeps[0], sweeps[1])),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    std::get<1>(row.param).name;
                         });

}  // namespace
}  // namespace corvale
