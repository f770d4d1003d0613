// Ends the built program by a signal in the middle of saving, on the usual file system and on
// FAT and exFAT through FUSE, and checks that nothing but the input and LinText.txt is left behind.
#include "byte_buffer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

// How the program comes to hold the bytes it saves.
enum class Path {
    // In an unnamed file in the current directory, which is named when saved: big files.
    unnamedFile,
    // In memory, written out to a temporary file: smaller files, and any file on a file system
    // without unnamed files.
    writtenFile,
    // In memory, written into LinText.txt itself, which has another name: the signal comes as the
    // new bytes are written over the start of an old file that is longer.
    writtenInPlace,
};

// Files this big are read into an unnamed file; those below into memory.
constexpr std::size_t bigFile = 3 * corvale::fileBackedFrom;
constexpr std::size_t mediumFile = corvale::fileBackedFrom / 2;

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

// Whether a program of that name is found on the PATH.
bool onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (::access((folders.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Runs a program from the PATH with its output thrown away; true when it succeeded.
bool runs(const std::vector<std::string>& arguments)
{
    const int status = corvale::test_support::waitForChild(corvale::test_support::startChild([&] {
        const int nowhere = ::open("/dev/null", O_WRONLY);
        if (::dup2(nowhere, STDOUT_FILENO) >= 0 && ::dup2(nowhere, STDERR_FILENO) >= 0) {
            corvale::test_support::execFromPath(arguments);
        }
    }));
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    while (block.crlf.size() < (std::size_t{1} << 20)) {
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

// What `interruptSave` says where the program cannot be stopped at a system call here.
const std::string cannotStop = "cannot stop the program at a system call here";

// Converts `size` bytes in the current directory and sends `signal` at the moment `path` names:
// while the program writes its temporary file, or while it reads a big file into the unnamed
// file. The program is held at that read or write until the signal was sent. Returns what went
// wrong, or nothing.
std::string interruptSave(int signal, Path path, std::size_t size, bool checkSavedBytes = true)
{
    const Texts texts = textsOf(size);
    writeFile("input.txt", texts.crlf);
    const bool inPlace = path == Path::writtenInPlace;
    // Big enough that its old bytes are kept in a file of their own rather than in memory.
    const std::string earlier =
        inPlace ? std::string(std::max(texts.lf.size(), corvale::fileBackedFrom) + 4096, 'o')
                : "earlier";
    writeFile("LinText.txt", earlier);
    if (inPlace) {
        fs::create_hard_link("LinText.txt", "other name");
    }
    const int input = conversionTyped();
    if (input < 0) {
        return "no pipe";
    }
    const bool loading = path == Path::unnamedFile;
    bool sent = false;
    const int status = corvale::test_support::runStoppingAt(
        input, loading ? __NR_read : __NR_write,
        [path](const std::string& file) {
            switch (path) {
            case Path::unnamedFile:
                return file.ends_with("/input.txt");
            case Path::writtenFile:
                return file.find("/LinText.txt.partial-") != std::string::npos;
            case Path::writtenInPlace:
                return file.ends_with("/LinText.txt");
            }
            return false;
        },
        [signal, &sent](pid_t program) { sent = ::kill(program, signal) == 0; });
    ::close(input);
    if (status == -1) {
        return cannotStop;
    }
    if (!sent) {
        return loading ? "the program never read the input"
                       : "the program never wrote the file it saves to";
    }
    if (!WIFSIGNALED(status) || WTERMSIG(status) != signal) {
        return "the program was not ended by the signal: status " + std::to_string(status);
    }
    std::string problems;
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
    if (readFile("input.txt") != texts.crlf) {
        problems += "input.txt changed; ";
    }
    return problems;
}

struct Interruption {
    std::string name;
    int signal;
    Path path;
};

// Each signal while a file in memory is written to its temporary file, and while a big file is
// read into the unnamed file, which has a temporary name only while the signals are held back.
std::vector<Interruption> interruptions()
{
    std::vector<Interruption> rows;
    for (const int signal : corvale::test_support::endingSignals) {
        const std::string signalName = corvale::test_support::signalName(signal);
        rows.push_back({signalName + "WhileWritten", signal, Path::writtenFile});
        rows.push_back({signalName + "WhileLoadingABigFile", signal, Path::unnamedFile});
        rows.push_back({signalName + "WhileWrittenInPlace", signal, Path::writtenInPlace});
    }
    return rows;
}

class InterruptTest : public ::testing::TestWithParam<Interruption> {
protected:
    ScratchDirectory scratch;
};

TEST_P(InterruptTest, LeavesOnlyTheInputAndAWholeLinText)
{
    const std::size_t size = GetParam().path == Path::unnamedFile ? bigFile : mediumFile;
    const std::string problems = interruptSave(GetParam().signal, GetParam().path, size);
    if (problems == cannotStop) {
        GTEST_SKIP() << problems;
    }
    EXPECT_EQ(problems, "");
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptTest, ::testing::ValuesIn(interruptions()),
                         corvale::test_support::rowName);

// File systems of USB sticks and memory cards, through FUSE: they have no unnamed files, so every
// save writes a temporary file, and through FUSE that takes long.
enum class Removable { fat32, exfat };

const Interruption removableInterruptions[] = {
    {"Interrupt", SIGINT, Path::writtenFile},
    {"HangUp", SIGHUP, Path::writtenFile},
    {"Terminate", SIGTERM, Path::writtenFile},
    {"Quit", SIGQUIT, Path::writtenFile},
};

// Attaches `image` to a free loop device that lets itself go once it is no longer used, and
// returns the device's name, or "" when none could be had. The device is kept open until the
// process ends, since with nobody using it, it would let go at once.
std::string attachToLoopDevice(const char* image)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int number = control >= 0 ? ::ioctl(control, LOOP_CTL_GET_FREE) : -1;
    if (control >= 0) {
        ::close(control);
    }
    if (number < 0) {
        return "";
    }
    const std::string device = "/dev/loop" + std::to_string(number);
    const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    const int file = ::open(image, O_RDWR | O_CLOEXEC);
    loop_config config{};
    config.fd = static_cast<std::uint32_t>(file);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    const bool attached = loop >= 0 && file >= 0 && ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
    ::close(file);
    return attached ? device : "";
}

// Why `fileSystem` cannot be mounted through FUSE here, or "" when it can.
std::string whyNotMountable(Removable fileSystem)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return "/dev/fuse cannot be used here";
    }
    if (fileSystem == Removable::fat32 && (!onPath("fusefat") || !onPath("mkfs.vfat"))) {
        return "fusefat or mkfs.vfat (Debian: fusefat, dosfstools) is not installed";
    }
    if (fileSystem == Removable::exfat && (!onPath("mount.exfat-fuse") || !onPath("mkfs.exfat"))) {
        return "exfat-fuse or mkfs.exfat (Debian: exfat-fuse, exfatprogs) is not installed";
    }
    return "";
}

// Runs `check` in the folder "disk", where a new file system of that kind is mounted.
corvale::test_support::MountedRun onRemovable(Removable fileSystem,
                                              const std::function<std::string()>& check)
{
    return corvale::test_support::runWithOwnMounts(
        [fileSystem] {
            corvale::test_support::makeSparseFile("disk.img", off_t{64} << 20);
            if (::mkdir("disk", 0755) != 0) {
                return false;
            }
            if (fileSystem == Removable::fat32) {
                return runs({"mkfs.vfat", "-F", "32", "disk.img"}) &&
                       runs({"fusefat", "-o", "rw+", "disk.img", "disk"}) && ::chdir("disk") == 0;
            }
            // exfat-fuse wants a block device.
            const std::string device = attachToLoopDevice("disk.img");
            return !device.empty() && runs({"mkfs.exfat", device}) &&
                   runs({"mount.exfat-fuse", device, "disk"}) && ::chdir("disk") == 0;
        },
        [&check] {
            std::string problems = check();
            static_cast<void>(::chdir(".."));
            ::umount2("disk", MNT_DETACH);
            return problems;
        });
}

std::string removableName(Removable fileSystem)
{
    return fileSystem == Removable::fat32 ? "Fat32" : "Exfat";
}

class RemovableSaveTest : public ::testing::TestWithParam<Removable> {
protected:
    ScratchDirectory scratch;
};

TEST_P(RemovableSaveTest, ReplacesLinTextWhole)
{
    if (const std::string reason = whyNotMountable(GetParam()); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const corvale::test_support::MountedRun run = onRemovable(GetParam(), [] {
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
    if (!run.mounted) {
        GTEST_SKIP() << "the file system cannot be mounted through FUSE here";
    }
    EXPECT_EQ(run.problems, "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RemovableSaveTest,
                         ::testing::Values(Removable::fat32, Removable::exfat),
                         [](const auto& row) { return removableName(row.param); });

class RemovableInterruptTest
    : public ::testing::TestWithParam<std::tuple<Removable, Interruption>> {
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
        onRemovable(fileSystem, [fileSystem = fileSystem, interruption = interruption] {
            // fusefat itself can leave an unrelated file holding bytes of a file that was
            // removed while a write to it had been interrupted (docs/fusefat-reproducer.c), so
            // there the bytes of LinText.txt are not judged.
            return interruptSave(interruption.signal, interruption.path, std::size_t{8} << 20,
                                 fileSystem != Removable::fat32);
        });
    if (!run.mounted) {
        GTEST_SKIP() << "the file system cannot be mounted through FUSE here";
    }
    if (run.problems == cannotStop) {
        GTEST_SKIP() << cannotStop;
    }
    EXPECT_EQ(run.problems, "");
}

INSTANTIATE_TEST_SUITE_P(Table, RemovableInterruptTest,
                         ::testing::Combine(::testing::Values(Removable::fat32, Removable::exfat),
                                            ::testing::ValuesIn(removableInterruptions)),
                         [](const auto& row) {
                             return std::string(std::get<0>(row.param) == Removable::fat32
                                                    ? "Fat32"
                                                    : "Exfat") +
                                    std::get<1>(row.param).name;
                         });

}  // namespace
