#include "removal_on_signal.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// Forks a child that makes the file "temporary", records it for removal and raises `signal`,
// once with the signal as it is by default and once with it ignored; returns the child's status.
int raiseWithTemporaryFile(int signal, bool ignored)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // SIGQUIT and SIGXCPU would leave a core file behind.
        const rlimit noCore{0, 0};
        static_cast<void>(::setrlimit(RLIMIT_CORE, &noCore));
        if (ignored) {
            static_cast<void>(::signal(signal, SIG_IGN));
        }
        const int folder = ::open(".", O_PATH | O_DIRECTORY);
        std::optional<RemovalOnSignal> removal;
        {
            const EndingSignalsHeld held;
            ::close(::open("temporary", O_WRONLY | O_CREAT | O_EXCL, 0600));
            removal.emplace(folder, "temporary");
        }
        static_cast<void>(::raise(signal));
        removal.reset();
        // An ignored signal must still be ignored once the file is no longer recorded.
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        ::_exit(now.sa_handler == SIG_IGN ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

class RemovalOnSignalTest : public ::testing::TestWithParam<int> {
protected:
    ScratchDirectory scratch;
};

TEST_P(RemovalOnSignalTest, RemovesTheFileAndEndsAsTheSignalWould)
{
    const int status = raiseWithTemporaryFile(GetParam(), false);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_FALSE(fs::exists("temporary"));
}

TEST_P(RemovalOnSignalTest, LeavesAnIgnoredSignalIgnored)
{
    const int status = raiseWithTemporaryFile(GetParam(), true);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists("temporary"));
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, RemovalOnSignalTest,
                         ::testing::ValuesIn(testing::endingSignals),
                         [](const auto& row) { return testing::signalName(row.param); });

}  // namespace
}  // namespace corvale
