#include "corvale/system/closing_thread.h"

#include "corvale/system/discarding_mounts.h"

#include "test_support.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvale {
namespace {

// The device of the file `descriptor` is on.
dev_t deviceOf(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? status.st_dev : 0;
}

// A pipe's end, on no device that is mounted: closed as where closing may wait.
int pipeEnd()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return -1;
    }
    ::close(ends[1]);
    return ends[0];
}

// Every descriptor handed over is closed by the time the threads go, also more than may wait
// at a time.
TEST(ClosingThreadTest, ClosesEveryDescriptorHandedToIt)
{
    std::vector<int> handed;
    {
        ClosingThread closing;
        for (int pipe = 0; pipe < 100; ++pipe) {
            const int end = pipeEnd();
            ASSERT_GE(end, 0);
            handed.push_back(end);
            closing.close(FileDescriptor(end), deviceOf(end));
        }
    }
    for (const int descriptor : handed) {
        EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "descriptor " << descriptor;
        EXPECT_EQ(errno, EBADF);
    }
}

// A signal sent to the program while the thread that would take it holds it back stays
// waiting for that thread: the closing threads never take it (by default it would end the
// program there).
TEST(ClosingThreadTest, LeavesSignalsToTheThreadThatHoldsThemBack)
{
    const int status = test_support::waitForChild(test_support::startChild([] {
        static_cast<void>(::signal(SIGUSR1, SIG_DFL));
        // Its threads started before the signal is held, so that they do not hold it by
        // inheritance.
        ClosingThread closing;
        const int end = pipeEnd();
        closing.close(FileDescriptor(end), deviceOf(end));
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
        ::kill(::getpid(), SIGUSR1);
        sigset_t waiting;
        sigemptyset(&waiting);
        ::sigpending(&waiting);
        ::_exit(sigismember(&waiting, SIGUSR1) == 1 ? 0 : 1);
    }));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Where no thread can be made (a process limit), each descriptor is closed at once.
TEST(ClosingThreadTest, ClosesAtOnceWhereNoThreadCanBeMade)
{
    constexpr std::array calls{long{__NR_clone}, long{__NR_clone3}};
    bool closedAtOnce = false;
    const bool stopped = test_support::answerCallsOf(
        [&closedAtOnce] {
            const int end = pipeEnd();
            if (end < 0) {
                return;
            }
            ClosingThread closing;
            closing.close(FileDescriptor(end), deviceOf(end));
            closedAtOnce = ::fcntl(end, F_GETFD) == -1 && errno == EBADF;
        },
        calls, [](const test_support::AnnouncedCall&) { return EAGAIN; });
    if (!stopped) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_TRUE(closedAtOnce);
}

// The threads of the process: this one and those it started.
std::size_t threadsOfThisProcess()
{
    std::size_t threads = 0;
    std::error_code unknown;
    for (std::filesystem::directory_iterator task("/proc/self/task", unknown), end;
         !unknown && task != end; task.increment(unknown)) {
        ++threads;
    }
    return threads;
}

// On a file system mounted without `discard` closing waits for nothing: each file is closed at
// once, and no thread is started for it.
TEST(ClosingThreadTest, ClosesAtOnceWithoutDiscard)
{
    const test_support::ScratchDirectory scratch;
    const test_support::MountedRun run = test_support::runWithOwnMounts(
        [] {
            return ::mkdir("small", 0700) == 0 &&
                           ::mount("tmpfs", "small", "tmpfs", 0, "size=64k") == 0
                       ? std::string()
                       : std::string("tmpfs: ") + std::strerror(errno);
        },
        [] {
            const std::size_t before = threadsOfThisProcess();
            const int file = ::open("small/f", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (file < 0 || mountedWithDiscard(deviceOf(file))) {
                return std::string("no file on a mount without discard");
            }
            ClosingThread closing;
            closing.close(FileDescriptor(file), deviceOf(file));
            std::string found;
            if (::fcntl(file, F_GETFD) != -1) {
                found += "not closed at once; ";
            }
            if (threadsOfThisProcess() != before) {
                found += "a thread was started; ";
            }
            return found;
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "");
}

// Which mounts free blocks on the disk as a file goes, by /proc/self/mountinfo.
struct MountInfoRow {
    const char* name;
    const char* text;
    bool discard;
};

const MountInfoRow mountInfoRows[] = {
    {"Ext4WithDiscard", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard,resuid=0\n", true},
    {"Ext4WithoutDiscard", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,nodiscard\n", false},
    {"AsyncDiscard",
     "40 1 254:0 / /data rw shared:1 - btrfs /dev/vda rw,ssd,discard=async,space_cache=v2\n", true},
    {"DiscardInTheMountsOwnOptions", "27 1 254:0 / /m rw,discard - vfat /dev/vda rw\n", true},
    {"OptionalFieldsAndABindMount",
     "27 1 254:0 / / rw,relatime shared:1 master:2 - ext4 /dev/vda rw\n"
     "30 27 254:0 /home /srv rw,relatime shared:1 - ext4 /dev/vda rw\n",
     false},
    {"OtherDevicesOnly",
     "27 1 254:1 / / rw - ext4 /dev/vdb rw\n28 27 0:20 / /proc rw - proc proc rw\n", true},
    {"AnotherDevicesDiscard",
     "27 1 254:0 / / rw - ext4 /dev/vda rw\n28 27 254:1 / /b rw - ext4 /dev/vdb rw,discard\n",
     false},
    {"Empty", "", true},
};

class MountInfoTest : public ::testing::TestWithParam<MountInfoRow> {};

TEST_P(MountInfoTest, TellsWhetherClosingWaitsForTheDisk)
{
    EXPECT_EQ(mountedWithDiscard(GetParam().text, makedev(254, 0)), GetParam().discard);
}

INSTANTIATE_TEST_SUITE_P(Table, MountInfoTest, ::testing::ValuesIn(mountInfoRows),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
