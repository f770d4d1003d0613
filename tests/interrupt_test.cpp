// Ends the built program by a signal in the middle of saving, on the usual file system and on
// FAT and exFAT through FUSE, and checks that nothing but the input and LinText.txt is left behind.
#include "corvale/dialogue/in_place_run.h"
#include "corvale/dialogue/main_program.h"
#include "corvale/system/byte_buffer.h"
#include "corvale/system/descriptor_input.h"
#include "corvale/system/descriptor_output.h"
#include "save/kept_content.h"
#include "test_support.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using corvale::test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using corvale::test_support::readFile;
using corvale::test_support::ScratchDirectory;
using corvale::test_support::writeFile;

// Where the program is in its save when the signal comes.
enum class Path {
    // Reading the input, whose converted blocks go to an unnamed file in the current directory,
    // which is named when saved.
    unnamedFile,
    // Writing the converted bytes to that unnamed file, or to a temporary file on a file system
    // without unnamed files.
    writtenFile,
    // Writing into LinText.txt itself, which has another name: the signal comes as the new bytes
    // are written over the start of an old file that is longer.
    writtenInPlace,
    // As above into an old file that is shorter: the signal comes as room is reserved for the
    // bytes that go past its end, which it must not keep.
    reservedInPlace,
};

// Where the dialogue runs: in the built program, with files as big as its own sizes make them, or
// in a forked child of the tests, with small files.
struct Runner {
    bool builtProgram;
    // The size the files are made from: where the program keeps the old bytes of a file written in
    // place in a file of their own, and for the tests a few blocks of the conversion.
    std::size_t threshold;

    [[nodiscard]] constexpr std::size_t bigFile() const { return 3 * threshold; }
    [[nodiscard]] constexpr std::size_t mediumFile() const { return threshold / 2; }
};

constexpr Runner builtProgram{true, corvale::fileBackedFrom};
constexpr Runner inTheTests{false, std::size_t{1} << 20};

constexpr std::size_t smallFile = std::size_t{64} << 10;

// A pipe that holds what is typed to convert input.txt and end; its end to read from, or -1.
int conversionTyped()
{
    std::array<int, 2> input{};
    if (::pipe(input.data()) != 0) {
        return -1;
    }
    const std::string typed = "1\ninput.txt\n2\n";
    static_cast<void>(::write(input[1], typed.data(), typed.size()));
    ::close(input[1]);
    return input[0];
}

// Starts the program converting input.txt in the current directory, its output thrown away.
pid_t startConversion()
{
    const int input = conversionTyped();
    if (input < 0) {
        return -1;
    }
    const pid_t child = corvale::test_support::startProgram(input);
    ::close(input);
    return child;
}

struct Texts {
    std::string crlf;
    std::string lf;
};

// At least `size` bytes of lines ended by CR LF, and the same lines ended by LF.
Texts textsOf(std::size_t size)
{
    Texts block{"a line of text that is ended the Windows way\r\n",
                "a line of text that is ended the Windows way\n"};
    while (block.crlf.size() < std::min(size, std::size_t{1} << 20)) {
        block.crlf += block.crlf;
        block.lf += block.lf;
    }
    Texts texts;
    texts.crlf.reserve(size + block.crlf.size());
    texts.lf.reserve(size + block.lf.size());
    while (texts.crlf.size() < size) {
        texts.crlf += block.crlf;
        texts.lf += block.lf;
    }
    return texts;
}

// Whether the process `program` has an unnamed file open in the current folder, which the
// kernel shows as "FOLDER/#INODE (deleted)".
bool holdsAnUnnamedFile(pid_t program)
{
    const std::string unnamed = (fs::current_path() / "#").string();
    std::error_code ignored;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(program) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.starts_with(unnamed) && target.ends_with(" (deleted)")) {
            return true;
        }
    }
    return false;
}

// What `interruptSave` says where the program cannot be stopped at a system call here.
const std::string cannotStop = "cannot stop the program at a system call here";

// Converts `size` bytes in the current directory and sends `signal` at the moment `path` names:
// while the program writes its temporary file, or while it reads a big file into the unnamed
// file. The program is held at that read or write until the signal was sent. Returns what went
// wrong, or nothing.
std::string interruptSave(int signal, Path path, std::size_t size, Runner runner = builtProgram,
                          bool checkSavedBytes = true)
{
    const Texts texts = textsOf(size);
    writeFile("input.txt", texts.crlf);
    const bool inPlace = path == Path::writtenInPlace || path == Path::reservedInPlace;
    // Big enough that its old bytes are kept in a file of their own rather than in memory.
    const std::string earlier =
        path == Path::writtenInPlace
            ? std::string(std::max(texts.lf.size(), runner.threshold) + 4096, 'o')
            : "earlier";
    writeFile("LinText.txt", earlier);
    if (inPlace) {
        fs::create_hard_link("LinText.txt", "other name");
    }
    // Far in the past, so that a time set by the save cannot be the same.
    const std::array<timespec, 2> oldTimes{timespec{1000000000, 0}, timespec{1100000000, 0}};
    if (::utimensat(AT_FDCWD, "LinText.txt", oldTimes.data(), 0) != 0) {
        return "the old times could not be set";
    }
    const struct stat before = corvale::test_support::statusOf("LinText.txt");
    const blkcnt_t blocks = corvale::test_support::settledBlocksOf("LinText.txt");
    const int input = conversionTyped();
    if (input < 0) {
        return "no pipe";
    }
    const bool loading = path == Path::unnamedFile;
    bool sent = false;
    bool heldUnnamed = false;
    const int status = corvale::test_support::runStoppingAt(
        input,
        loading                         ? __NR_read
        : path == Path::reservedInPlace ? __NR_fallocate
                                        : __NR_write,
        [path](const std::string& file) {
            switch (path) {
            case Path::unnamedFile:
                return file.ends_with("/input.txt");
            case Path::writtenFile:
                return file.ends_with(" (deleted)") ||
                       file.find("/LinText.txt.partial-") != std::string::npos;
            case Path::writtenInPlace:
            case Path::reservedInPlace:
                return file.ends_with("/LinText.txt");
            }
            return false;
        },
        [signal, &sent, &heldUnnamed](pid_t program) {
            heldUnnamed = holdsAnUnnamedFile(program);
            sent = ::kill(program, signal) == 0;
        },
        runner.builtProgram ? std::function<int()>() : [] {
            corvale::DescriptorInput in(STDIN_FILENO);
            corvale::DescriptorOutput out(STDOUT_FILENO);
            corvale::DescriptorOutput errors(STDERR_FILENO);
            return corvale::MainProgram().run(in, out, errors);
        });
    ::close(input);
    if (status == -1) {
        return cannotStop;
    }
    if (loading && !heldUnnamed) {
        return "the program did not read the input into an unnamed file";
    }
    if (!sent) {
        return loading ? "the program never read the input"
                       : "the program never wrote the file it saves to";
    }
    if (!WIFSIGNALED(status) || WTERMSIG(status) != signal) {
        return "the program was not ended by the signal: status " + std::to_string(status);
    }
    std::string problems;
    // Before the file is read, which may set its access time.
    const struct stat after = corvale::test_support::statusOf("LinText.txt");
    const bool sameTimes = after.st_atim.tv_sec == before.st_atim.tv_sec &&
                           after.st_atim.tv_nsec == before.st_atim.tv_nsec &&
                           after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    for (const auto& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name != "input.txt" && name != "LinText.txt" && (!inPlace || name != "other name")) {
            problems += name + " was left behind; ";
        }
    }
    const std::string saved = readFile("LinText.txt");
    if (checkSavedBytes && saved != earlier && saved != texts.lf) {
        problems += "LinText.txt holds " + std::to_string(saved.size()) + " bytes of neither; ";
    }
    if (inPlace && readFile("other name") != saved) {
        problems += "its other name shows other bytes; ";
    }
    if (saved == earlier && corvale::test_support::settledBlocksOf("LinText.txt") != blocks) {
        problems += "LinText.txt takes other room than it did; ";
    }
    if (saved == earlier && !sameTimes) {
        problems += "LinText.txt has other times than it had; ";
    }
    if (readFile("input.txt") != texts.crlf) {
        problems += "input.txt changed; ";
    }
    return problems;
}

struct Interruption {
    std::string name;
    int signal;
    Path path;
    Runner runner = inTheTests;
};

// Each signal while the converted bytes are written to the file that is to take the name; while
// the input is read, its first blocks written already to that file, which has no name yet (it
// gets a temporary one only when it is saved, and loses it on a signal as a temporary file does);
// while a file is written in place; and while room is reserved for it. Every signal in the
// dialogue run by the tests, with small files; one through the built program, with files as big
// as its own sizes make them.
std::vector<Interruption> interruptions()
{
    std::vector<Interruption> rows;
    for (const int signal : corvale::test_support::endingSignals) {
        const std::string signalName = corvale::test_support::signalName(signal);
        rows.push_back({signalName + "WhileWritten", signal, Path::writtenFile});
        rows.push_back({signalName + "WhileLoadingABigFile", signal, Path::unnamedFile});
        rows.push_back({signalName + "WhileWrittenInPlace", signal, Path::writtenInPlace});
        rows.push_back({signalName + "WhileReservingInPlace", signal, Path::reservedInPlace});
    }
    rows.push_back({"TERMWhileWrittenByTheProgram", SIGTERM, Path::writtenFile, builtProgram});
    rows.push_back(
        {"TERMWhileLoadingABigFileInTheProgram", SIGTERM, Path::unnamedFile, builtProgram});
    rows.push_back(
        {"TERMWhileWrittenInPlaceByTheProgram", SIGTERM, Path::writtenInPlace, builtProgram});
    rows.push_back(
        {"TERMWhileReservingInPlaceInTheProgram", SIGTERM, Path::reservedInPlace, builtProgram});
    return rows;
}

class InterruptTest : public ::testing::TestWithParam<Interruption> {
protected:
    ScratchDirectory scratch;
};

TEST_P(InterruptTest, LeavesOnlyTheInputAndAWholeLinText)
{
    const Runner runner = GetParam().runner;
    const std::size_t size = GetParam().path == Path::unnamedFile       ? runner.bigFile()
                             : GetParam().path == Path::reservedInPlace ? smallFile
                                                                        : runner.mediumFile();
    const std::string problems = interruptSave(GetParam().signal, GetParam().path, size, runner);
    if (problems == cannotStop) {
        GTEST_SKIP() << problems;
    }
    EXPECT_EQ(problems, "");
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptTest, ::testing::ValuesIn(interruptions()),
                         corvale::test_support::rowName);

// File systems of USB sticks and memory cards, through FUSE: they have no unnamed files, so every
// save writes a temporary file, and through FUSE that takes long.
using corvale::test_support::FileSystem;
using corvale::test_support::fileSystemName;
using corvale::test_support::onFileSystem;
using corvale::test_support::whyNotMountable;

const Interruption removableInterruptions[] = {
    {"Interrupt", SIGINT, Path::writtenFile},
    {"HangUp", SIGHUP, Path::writtenFile},
    {"Terminate", SIGTERM, Path::writtenFile},
    {"Quit", SIGQUIT, Path::writtenFile},
};

class RemovableSaveTest : public ::testing::TestWithParam<FileSystem> {
protected:
    ScratchDirectory scratch;
};

TEST_P(RemovableSaveTest, ReplacesLinTextWhole)
{
    if (const std::string reason = whyNotMountable(GetParam()); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const corvale::test_support::MountedRun run = onFileSystem(GetParam(), [] {
        const Texts texts = textsOf(std::size_t{1} << 20);
        writeFile("input.txt", texts.crlf);
        writeFile("LinText.txt", "earlier");
        const int status = corvale::test_support::waitForChild(startConversion());
        if (status < 0) {
            return std::string("the program could not be started");
        }
        std::string problems;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            problems += "the program ended with status " + std::to_string(status) + "; ";
        }
        if (readFile("LinText.txt") != texts.lf) {
            problems += "LinText.txt does not hold the converted text; ";
        }
        if (corvale::test_support::entriesIn(".") != 2) {
            problems += "something was left behind; ";
        }
        return problems;
    });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RemovableSaveTest,
                         ::testing::Values(FileSystem::fat32, FileSystem::exfat),
                         [](const auto& row) { return fileSystemName(row.param); });

class RemovableInterruptTest
    : public ::testing::TestWithParam<std::tuple<FileSystem, Interruption>> {
protected:
    ScratchDirectory scratch;
};

TEST_P(RemovableInterruptTest, LeavesOnlyTheInputAndLinText)
{
    const auto& [fileSystem, interruption] = GetParam();
    if (const std::string reason = whyNotMountable(fileSystem); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const corvale::test_support::MountedRun run =
        onFileSystem(fileSystem, [fileSystem = fileSystem, interruption = interruption] {
            // fusefat itself can leave an unrelated file holding bytes of a file that was
            // removed while a write to it had been interrupted (docs/fusefat-reproducer.c), so
            // there the bytes of LinText.txt are not judged.
            return interruptSave(interruption.signal, interruption.path, std::size_t{8} << 20,
                                 builtProgram, fileSystem != FileSystem::fat32);
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    if (run.problems == cannotStop) {
        GTEST_SKIP() << cannotStop;
    }
    EXPECT_EQ(run.problems, "");
}

INSTANTIATE_TEST_SUITE_P(Table, RemovableInterruptTest,
                         ::testing::Combine(::testing::Values(FileSystem::fat32, FileSystem::exfat),
                                            ::testing::ValuesIn(removableInterruptions)),
                         [](const auto& row) {
                             return fileSystemName(std::get<0>(row.param)) +
                                    std::get<1>(row.param).name;
                         });

// A run over three files ended by a signal while the second one's new bytes are written: the
// first stays converted, the second and third keep their old bytes, nothing is left behind, and
// the terminal is told how far the run came.
TEST(InPlaceRunInterruptTest, LeavesEachFileOldOrNewAndSaysHowFarTheRunCame)
{
    const ScratchDirectory scratch;
    for (const char* name : {"first.txt", "second.txt", "third.txt"}) {
        writeFile(name, "a\r\nb\r\n");
    }
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool sent = false;
    const int status = corvale::test_support::runStoppingAt(
        input, __NR_write,
        // The new bytes of each file are written to an unnamed file beside it, the second's second.
        [unnamedFiles = 0](const std::string& file) mutable {
            return file.ends_with(" (deleted)") && ++unnamedFiles == 2;
        },
        [&sent](pid_t program) { sent = ::kill(program, SIGINT) == 0; },
        [] {
            // Standard error stands for a terminal here, and goes to a file to be read.
            const int said = ::open("said.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (said < 0 || ::dup2(said, STDERR_FILENO) < 0) {
                return 126;
            }
            corvale::InPlaceRun run;
            run.inPlace = true;
            // One file at a time, so that the second write is the second file's.
            run.jobs = 1;
            run.files = {"first.txt", "second.txt", "third.txt"};
            corvale::DescriptorOutput out(STDOUT_FILENO);
            corvale::DescriptorOutput errors(STDERR_FILENO);
            return corvale::convertInPlace(run, out, errors, {false, true, true, {}});
        });
    ::close(input);
    if (status == -1) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(sent) << "the run never wrote the second file";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(readFile("first.txt"), "a\nb\n");
    EXPECT_EQ(readFile("second.txt"), "a\r\nb\r\n");
    EXPECT_EQ(readFile("third.txt"), "a\r\nb\r\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(".")) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"first.txt", "said.txt", "second.txt", "third.txt"}));
    EXPECT_EQ(readFile("said.txt"), "\r\033[Kcorvale-txt: stopped after 1 file: 1 converted, "
                                    "0 needed no change, 0 binary left alone, 0 failed\n");
}

// A run that converts several files at once, ended by a signal while files are written on the
// workers: every file holds its old bytes or its new ones, whatever each worker was doing, and
// nothing is left behind.
TEST(InPlaceRunInterruptTest, LeavesEachFileOldOrNewWithSeveralAtOnce)
{
    const ScratchDirectory scratch;
    constexpr int fileCount = 24;
    std::vector<std::string> names;
    for (int k = 0; k < fileCount; ++k) {
        names.push_back("file-" + std::to_string(k) + ".txt");
        writeFile(names.back(), textsOf(std::size_t{3} << 20).crlf);
    }
    const Texts texts = textsOf(std::size_t{3} << 20);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool sent = false;
    const int status = corvale::test_support::runStoppingAt(
        input, __NR_write,
        // Some files are done and others under way by then.
        [unnamedWrites = 0](const std::string& file) mutable {
            return file.ends_with(" (deleted)") && ++unnamedWrites == 20;
        },
        [&sent](pid_t program) { sent = ::kill(program, SIGTERM) == 0; },
        [&names] {
            corvale::InPlaceRun run;
            run.inPlace = true;
            run.jobs = 4;
            run.files = names;
            corvale::DescriptorOutput out(STDOUT_FILENO);
            corvale::DescriptorOutput errors(STDERR_FILENO);
            return corvale::convertInPlace(run, out, errors);
        });
    ::close(input);
    if (status == -1) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(sent) << "the run never wrote enough";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    for (const std::string& name : names) {
        const std::string held = readFile(name);
        EXPECT_TRUE(held == texts.crlf || held == texts.lf) << name << " holds neither";
    }
    EXPECT_EQ(corvale::test_support::entriesIn("."), static_cast<std::size_t>(fileCount));
}

// A run that saves on its workers, ended by a signal while a worker gives the file it saves a
// temporary name (the link that names the unnamed file beside it, stopped there): the signal waits
// for that name, then removes it, so that nothing is left behind and every file holds its old
// bytes or its new ones.
TEST(InPlaceRunInterruptTest, WaitsForAWorkerNamingItsTemporaryFileAndRemovesIt)
{
    const ScratchDirectory scratch;
    std::vector<std::string> names;
    for (int k = 0; k < 8; ++k) {
        names.push_back("file-" + std::to_string(k) + ".txt");
        writeFile(names.back(), "a\r\nb\r\n");
    }
    bool sent = false;
    bool waited = false;
    constexpr std::array links{long{__NR_linkat}};
    const int status = corvale::test_support::runAnsweringCalls(
        links,
        [&](pid_t program, const corvale::test_support::AnnouncedCall&) {
            if (!sent) {
                sent = ::kill(program, SIGTERM) == 0;
                waited = corvale::test_support::waitUntilAsleepInHandler(program, SIGTERM);
            }
            return 0;
        },
        [&names] {
            corvale::InPlaceRun run;
            run.inPlace = true;
            run.jobs = 2;
            run.files = names;
            corvale::DescriptorOutput out(STDOUT_FILENO);
            corvale::DescriptorOutput errors(STDERR_FILENO);
            return corvale::convertInPlace(run, out, errors);
        });
    if (status == -1) {
        GTEST_SKIP() << cannotStop;
    }
    ASSERT_TRUE(sent) << "the run never named a temporary file";
    EXPECT_TRUE(waited) << "the run ended while a worker named its temporary file";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    for (const std::string& name : names) {
        const std::string held = readFile(name);
        EXPECT_TRUE(held == "a\r\nb\r\n" || held == "a\nb\n") << name << " holds neither";
    }
    EXPECT_EQ(corvale::test_support::entriesIn("."), names.size());
}

}  // namespace
