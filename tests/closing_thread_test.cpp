#include "corvale/system/closing_thread.h"

#include "test_support.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvale {
namespace {

// Every descriptor handed over is closed by the time the threads go, also more than may wait
// at a time.
TEST(ClosingThreadTest, ClosesEveryDescriptorHandedToIt)
{
    std::vector<int> handed;
    {
        ClosingThread closing;
        for (int pipe = 0; pipe < 100; ++pipe) {
            std::array<int, 2> ends{};
            ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
            ::close(ends[1]);
            handed.push_back(ends[0]);
            closing.close(FileDescriptor(ends[0]));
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
        // Made before the signal is held, so that its threads do not hold it by inheritance.
        const ClosingThread closing;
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
            std::array<int, 2> ends{};
            if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
                return;
            }
            ::close(ends[1]);
            ClosingThread closing;
            closing.close(FileDescriptor(ends[0]));
            closedAtOnce = ::fcntl(ends[0], F_GETFD) == -1 && errno == EBADF;
        },
        calls, [](const test_support::AnnouncedCall&) { return EAGAIN; });
    if (!stopped) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    EXPECT_TRUE(closedAtOnce);
}

}  // namespace
}  // namespace corvale
