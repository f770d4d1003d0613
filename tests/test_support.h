// Helpers shared by the tests: a scratch directory to work in, and whole-file reads and writes.
#pragma once

#include "corvale/save/save_in_progress.h"
#include "string_console.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace corvale::test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

// Every signal that can be caught and whose default action ends the program, listed here apart
// from the program's own list so that a signal it leaves out is noticed.
inline constexpr std::array endingSignals{SIGINT,  SIGHUP,  SIGTERM, SIGQUIT, SIGABRT,   SIGPIPE,
                                          SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// The short name of a signal, as "INT", for test names.
[[nodiscard]] std::string signalName(int signal);

// Makes a fresh directory, makes it the current one, and removes it again on destruction.
class ScratchDirectory {
public:
    ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return directory; }

private:
    std::filesystem::path previous;
    std::filesystem::path directory;
};

[[nodiscard]] std::string readFile(const std::filesystem::path& path);

// `text` where `utf16` is false; else each of its letters as a UTF-16 little-endian unit.
[[nodiscard]] std::string widenedToUtf16(const std::string& text, bool utf16);
// The number of entries in `directory`.
[[nodiscard]] std::size_t entriesIn(const std::filesystem::path& directory);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Makes a file of `size` zero bytes that takes no room on disk.
void makeSparseFile(const std::filesystem::path& path, off_t size);

// Names each row of a table of test cases, in test names and in messages, by its `name`; found
// by argument-dependent lookup where a test file declares `using test_support::PrintTo;`.
template <typename Row>
requires requires(const Row& row)
{
    row.name;
}
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The test name of a row, for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto rowName = [](const auto& info) { return std::string(info.param.name); };

// The two ways a save holds its bytes until it is made: in an unnamed file of the temporary
// folder, which are then written into a file beside (as where the folder takes no unnamed file),
// and in an unnamed file in the folder they are saved in, which takes the name.
enum class Source { temporaryFolder, unnamedFile };

// "TemporaryFolder" or "UnnamedFile", for test names.
[[nodiscard]] std::string sourceName(Source source);
// How a save holds its bytes that way.
[[nodiscard]] Holding holdingFor(Source source);

// A save of `text` under `name`, held as `source` says, its bytes written; none where it cannot
// begin.
[[nodiscard]] std::optional<SaveInProgress>
begunWith(const std::string& name, const std::string& text, Source source = Source::unnamedFile);

// A save under `output` with the bytes of the file `input` written to it; none where it does not
// begin (`begun` then says why) or the file cannot be read (a failure of the test).
[[nodiscard]] std::optional<SaveInProgress> loadedFor(const std::string& output,
                                                      const std::string& input, SaveOutcome& begun,
                                                      Source source = Source::unnamedFile);

// Saves `text` under `name` as the program does: begun, held as `source` says, written,
// committed.
[[nodiscard]] SaveOutcome saveText(const std::string& name, Source source,
                                   const std::string& text = "new text\n");

// What a commit came to, as a save's outcome.
[[nodiscard]] SaveOutcome asSaveOutcome(const Outcome<SaveMade, SaveProblem>& committed);

// An outcome as "saved", "not a regular file" or the system's reason, so that a check shows it.
[[nodiscard]] std::string describe(const SaveOutcome& outcome);
[[nodiscard]] std::string describe(const Outcome<SaveMade, SaveProblem>& committed);

// The system's reason for an errno value, as `describe` gives it.
[[nodiscard]] std::string reason(int error);

// Both sources, and the test name of a row of them, for INSTANTIATE_TEST_SUITE_P.
inline constexpr std::array bothSources{Source::temporaryFolder, Source::unnamedFile};
inline constexpr auto sourceRowName = [](const auto& info) { return sourceName(info.param); };

inline void PrintTo(Source source, std::ostream* out)
{
    *out << sourceName(source);
}

// The status of `path` itself (not where a link leads); throws where there is none.
[[nodiscard]] struct stat statusOf(const std::filesystem::path& path);

// The 512-byte blocks `path` takes once its bytes are on the disk; throws where they cannot be
// put there. Until then the count moves under the reader: ext4 counts only the data it has yet to
// place, and placing it in pieces (as a sync that another process starts does) can add a block of
// the file's extent tree that stays. Room taken is compared settled.
[[nodiscard]] blkcnt_t settledBlocksOf(const std::filesystem::path& path);

// The access ACL of a file in its short text form; "" where it has none beyond its mode.
[[nodiscard]] std::string aclOf(const std::filesystem::path& path);

// Sets an ACL given in its text form; throws where it cannot.
void setAcl(const std::filesystem::path& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS);

// The value of the extended attribute `name`; "" where it has none.
[[nodiscard]] std::string attributeOf(const std::filesystem::path& path, const char* name);

// Limits the size of files this process may write to `bytes`, and ignores the signal that
// writing past it would raise, so that the write fails with an error instead. For forked
// children only: the limit cannot be raised again. False when either could not be set.
[[nodiscard]] bool limitFileSize(rlim_t bytes);
// The same limit with SIGXFSZ left as it is, for a process that has to ignore it itself.
[[nodiscard]] bool setFileSizeLimit(rlim_t bytes);
// Limits this process's address space to what it uses now and `more` bytes.
[[nodiscard]] bool limitAddressSpaceTo(std::size_t more);

// Everything read from `descriptor` until its end; it is closed then.
[[nodiscard]] std::string readAll(int descriptor);

// Whether the tests run under an emulator (qemu-user, for another processor), which neither
// applies address-space limits to what it runs nor lets it install seccomp filters.
inline constexpr bool underEmulator = CORVALE_EMULATED;

// Every child process of the tests starts here: a forked child runs `inChild`, which sets it up
// and usually ends in execProgram or execFromPath; should `inChild` return, the child exits with
// status 127, and should it throw, with 126. Returns the child's process id, or -1.
[[nodiscard]] pid_t startChild(const std::function<void()>& inChild);

// In a child: becomes the built program, with `arguments` after its name, under the emulator
// where the tests run under one. Returns only where that failed.
void execProgram(const std::vector<std::string>& arguments = {});

// In a child: becomes the program `arguments[0]`, found on the PATH. Returns only where that
// failed.
void execFromPath(const std::vector<std::string>& arguments);

// Waits for a child to end and returns its status as waitpid gives it, or -1.
[[nodiscard]] int waitForChild(pid_t child);

// Starts the built program with `input` as its standard input and its output thrown away;
// returns its process id, or -1.
[[nodiscard]] pid_t startProgram(int input);

// How a run of the built program ended, and what it printed.
struct Finished {
    // The exit status, or -1 where the program did not exit.
    int status;
    std::string output;
    std::string errors;
    // The signal that ended the program, or 0.
    int signal = 0;
};

// Runs the built program with `input` on a pipe as its standard input (or the file `inputFile`)
// and collects what it prints, on standard output unless that goes to the file `outputFile`, and
// on standard error. `setUp` runs in the program's process right before it starts.
[[nodiscard]] Finished runWithPipes(const std::string& input, const char* outputFile = nullptr,
                                    const char* inputFile = nullptr,
                                    const std::vector<const char*>& arguments = {},
                                    const std::function<void()>& setUp = {});

// Runs `check` in a forked child, so that limits it sets die with it; true when it returned true.
[[nodiscard]] bool passesInChild(const std::function<bool()>& check);

// What became of work done with file systems mounted where only a forked child sees them.
struct MountedRun {
    // Why they could not be mounted here, and nothing was checked; empty where they were.
    std::string whyNotMounted;
    // What `check` found wrong; empty when all was well.
    std::string problems;
};

// Makes the folder "small" in the current one, mounts a tmpfs of 64 KiB there and goes into it;
// returns why not, or "". For `runWithOwnMounts`.
[[nodiscard]] std::string enterSmallFileSystem();

// Forks a child with a mount namespace of its own, where `mount` mounts what the check needs and
// returns why it could not, or "", and `check` then returns what it found wrong. The mounts die
// with it and are never seen outside it, in a chroot too.
[[nodiscard]] MountedRun runWithOwnMounts(const std::function<std::string()>& mount,
                                          const std::function<std::string()>& check);

// Sets (`on`) or clears an inode flag such as FS_APPEND_FL, as chattr does; false when it could
// not (it needs root, and a file system with such flags).
[[nodiscard]] bool setInodeFlag(const std::filesystem::path& path, int flag, bool on);

// Runs `work` on a thread of its own that is stopped at its first write(2) or pwrite(2) to a
// regular file, where `atFirstWrite` is called with that file's descriptor before the call goes
// on. False when the system cannot stop a thread at a system call (seccomp's user notification),
// and `work` did not run.
[[nodiscard]] bool stopAtFirstWrite(const std::function<void()>& work,
                                    const std::function<void(int)>& atFirstWrite);

// A system call that a thread was stopped at: its number and its six arguments.
struct AnnouncedCall {
    long number = 0;
    std::array<std::uint64_t, 6> arguments{};
};

// Runs `work` on a thread of its own that is stopped at each of its calls of `systemCalls`, where
// `answer` is called (on this thread) before the call goes on; an `answer` other than 0 is the
// errno value the call then fails with, without being made. False where the system cannot stop a
// thread at a system call (seccomp's user notification), and `work` did not run.
[[nodiscard]] bool answerCallsOf(const std::function<void()>& work,
                                 std::span<const long> systemCalls,
                                 const std::function<int(const AnnouncedCall&)>& answer);

// Runs `work` on a thread of its own where, of its calls of `systemCalls`, the one numbered
// `failing` (from 0) fails with `error` without being made, and every other is made. Returns how
// many such calls `work` made, so that `failing` past that failed none; -1 where the system cannot
// stop a thread at a system call (seccomp's user notification), and `work` did not run. Where
// `failedCall` is given, it is set to the number of the call that failed. The call numbered
// `alsoFailing`, where there is one, fails the same way: a second fault, in what the first
// set off.
[[nodiscard]] int failOneCall(const std::function<void()>& work, std::span<const long> systemCalls,
                              int failing, int error, long* failedCall = nullptr,
                              int alsoFailing = -1);

// Runs the built program with `input` as its standard input and its output thrown away, and stops
// it at the first call `systemCall` (such as __NR_write) on a file whose path `isTheFile` accepts,
// where `atCall` is called with the program's process id before the call goes on. Returns the
// status the program ended with, or -1 where it could not be started so (no seccomp). Where
// `inProcess` is given, the forked child runs it instead of the built program, and exits with
// what it returns.
[[nodiscard]] int runStoppingAt(int input, long systemCall,
                                const std::function<bool(const std::string&)>& isTheFile,
                                const std::function<void(pid_t)>& atCall,
                                const std::function<int()>& inProcess = {});

// Forks a child that runs `inProcess` and exits with what it returns, where each of its calls of
// `systemCalls`, on any of its threads, is stopped and `answer` called with the child's process
// id (on this thread) before the call goes on; an `answer` other than 0 is the errno value the
// call fails with instead. Returns the status the child ended with, or -1 where it could not be
// started so (no seccomp).
[[nodiscard]] int runAnsweringCalls(std::span<const long> systemCalls,
                                    const std::function<int(pid_t, const AnnouncedCall&)>& answer,
                                    const std::function<int()>& inProcess);

// Waits until the main thread of `process` is in its handler of `signal` and asleep there in a
// futex wait, as the clean-up on a signal waits for another thread's step; true then, false where
// the process ended first.
[[nodiscard]] bool waitUntilAsleepInHandler(pid_t process, int signal);

// Whether a program of that name is found on the PATH.
[[nodiscard]] bool onPath(const std::string& name);

// Runs a program from the PATH with its output thrown away; true when it succeeded.
[[nodiscard]] bool runsQuietly(const std::vector<std::string>& arguments);

// Runs a program from the PATH and returns what it wrote to standard output.
[[nodiscard]] std::string outputOf(const std::vector<std::string>& arguments);

// File systems a save is tried on, each made new on a small image: the kernel's own, and those
// of USB sticks and Windows disks, through FUSE.
enum class FileSystem { ext4, xfs, btrfs, fat32, exfat, ntfs };

// "Ext4", "Fat32" and so on, for test names.
[[nodiscard]] std::string fileSystemName(FileSystem fileSystem);

inline void PrintTo(FileSystem fileSystem, std::ostream* out)
{
    *out << fileSystemName(fileSystem);
}

// Why `fileSystem` cannot be made and mounted here, or "" where it may be (mounting it may still
// be refused: see MountedRun::mounted).
[[nodiscard]] std::string whyNotMountable(FileSystem fileSystem);

// Runs `check` in the folder "disk" of the current one, where a new, small file system of that
// kind is mounted, seen only by a forked child; the mount goes with it.
[[nodiscard]] MountedRun onFileSystem(FileSystem fileSystem,
                                      const std::function<std::string()>& check);

}  // namespace corvale::test_support
