#include "save/removal_on_signal.h"

#include "test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvale {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDirectory;

enum class Disposition { byDefault, ignored, handled };

volatile std::sig_atomic_t handledSignal =
    0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void recordSignal(int signal)
{
    handledSignal = signal;
}

// Forks a child that gives `signal` the disposition asked for, makes the file "temporary",
// records it for removal and raises `signal`; returns the child's status. A child the signal did
// not end exits with 0 where its disposition is as it was once the file is no longer recorded
// (and, for a handler, the handler ran).
int raiseWithTemporaryFile(int signal, Disposition disposition)
{
    return test_support::waitForChild(test_support::startChild([signal, disposition] {
        // SIGQUIT and SIGXCPU would leave a core file behind.
        const rlimit noCore{0, 0};
        static_cast<void>(::setrlimit(RLIMIT_CORE, &noCore));
        if (disposition == Disposition::ignored) {
            static_cast<void>(::signal(signal, SIG_IGN));
        } else if (disposition == Disposition::handled) {
            static_cast<void>(::signal(signal, recordSignal));
        }
        const int folder = ::open(".", O_PATH | O_DIRECTORY);
        std::optional<CleanupOnSignal> removal;
        {
            const EndingSignalsHeld held;
            ::close(::open("temporary", O_WRONLY | O_CREAT | O_EXCL, 0600));
            removal.emplace(folder, "temporary");
        }
        static_cast<void>(::raise(signal));
        removal.reset();
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        const bool kept = disposition == Disposition::ignored
                              ? now.sa_handler == SIG_IGN
                              : now.sa_handler == recordSignal && handledSignal == signal;
        ::_exit(kept ? 0 : 1);
    }));
}

class RemovalOnSignalTest : public ::testing::TestWithParam<int> {
protected:
    ScratchDirectory scratch;
};

TEST_P(RemovalOnSignalTest, RemovesTheFileAndEndsAsTheSignalWould)
{
    const int status = raiseWithTemporaryFile(GetParam(), Disposition::byDefault);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_FALSE(fs::exists("temporary"));
}

TEST_P(RemovalOnSignalTest, LeavesAnIgnoredSignalIgnored)
{
    const int status = raiseWithTemporaryFile(GetParam(), Disposition::ignored);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists("temporary"));
}

// A program that handles a signal itself, such as a test harness with its own timer, goes on
// after it: the file is still in use then.
TEST_P(RemovalOnSignalTest, LeavesAHandledSignalToItsHandler)
{
    const int status = raiseWithTemporaryFile(GetParam(), Disposition::handled);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists("temporary"));
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, RemovalOnSignalTest,
                         ::testing::ValuesIn(test_support::endingSignals),
                         [](const auto& row) { return test_support::signalName(row.param); });

}  // namespace
}  // namespace corvale
