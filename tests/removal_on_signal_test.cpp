#include "save/removal_on_signal.h"

#include "corvale/system/threads_without_signals.h"
#include "test_support.h"

#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tuple>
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

// How the signal comes: raised, raised while the signals are held back (before the file is made,
// which "made meanwhile" then tells of), or by the C library's abort, which unblocks SIGABRT first
// and raises it again should a handler return.
enum class Sent { raised, whileHeld, byAbort };

// Forks a child that gives `signal` the disposition asked for, makes the file "temporary",
// records it for removal and sends `signal` as `sent` says, where `inARun` with the signals taken
// over for a run of saves (after a save that came and went); returns the child's status. A child
// the signal did not end exits with 0 where its disposition is as it was once the file is no
// longer recorded (and, for a handler, the handler ran).
int raiseWithTemporaryFile(int signal, Disposition disposition, bool inARun,
                           Sent sent = Sent::raised)
{
    return test_support::waitForChild(test_support::startChild([signal, disposition, inARun, sent] {
        // SIGQUIT, SIGABRT and SIGXCPU would leave a core file behind.
        const rlimit noCore{0, 0};
        static_cast<void>(::setrlimit(RLIMIT_CORE, &noCore));
        if (disposition == Disposition::ignored) {
            static_cast<void>(::signal(signal, SIG_IGN));
        } else if (disposition == Disposition::handled) {
            static_cast<void>(::signal(signal, recordSignal));
        }
        const int folder = ::open(".", O_PATH | O_DIRECTORY);
        std::optional<SignalsTakenOverForRun> run;
        if (inARun) {
            run.emplace();
            const EndingSignalsHeld held;
            const CleanupOnSignal earlierSave(folder, "earlier");
        }
        std::optional<CleanupOnSignal> removal;
        {
            const EndingSignalsHeld held;
            if (sent == Sent::whileHeld) {
                static_cast<void>(::raise(signal));
                ::close(::open("made meanwhile", O_WRONLY | O_CREAT | O_EXCL, 0600));
            }
            ::close(::open("temporary", O_WRONLY | O_CREAT | O_EXCL, 0600));
            removal.emplace(folder, "temporary");
        }
        if (sent == Sent::byAbort) {
            std::abort();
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

// An ending signal, and whether it comes in a run of saves.
class RemovalOnSignalTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    [[nodiscard]] int raiseWith(Disposition disposition) const
    {
        return raiseWithTemporaryFile(signal, disposition, inARun);
    }

    ScratchDirectory scratch;
    int signal = std::get<0>(GetParam());
    bool inARun = std::get<1>(GetParam());
};

TEST_P(RemovalOnSignalTest, RemovesTheFileAndEndsAsTheSignalWould)
{
    const int status = raiseWith(Disposition::byDefault);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists("temporary"));
}

TEST_P(RemovalOnSignalTest, LeavesAnIgnoredSignalIgnored)
{
    const int status = raiseWith(Disposition::ignored);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists("temporary"));
}

// A program that handles a signal itself, such as a test harness with its own timer, goes on
// after it: the file is still in use then.
TEST_P(RemovalOnSignalTest, LeavesAHandledSignalToItsHandler)
{
    const int status = raiseWith(Disposition::handled);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::exists("temporary"));
}

// A signal while the signals are held back, alone or in a run, waits until they are let go: what
// was made meanwhile is cleaned up then.
TEST_P(RemovalOnSignalTest, WaitsWhileHeldThenRemovesTheFileMadeMeanwhile)
{
    if (signal == SIGABRT && inARun) {
        GTEST_SKIP() << "SIGABRT is not held back in a run, as the C library's abort unblocks it";
    }
    const int status =
        raiseWithTemporaryFile(signal, Disposition::byDefault, inARun, Sent::whileHeld);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(fs::exists("made meanwhile"));
    EXPECT_FALSE(fs::exists("temporary"));
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, RemovalOnSignalTest,
                         ::testing::Combine(::testing::ValuesIn(test_support::endingSignals),
                                            ::testing::Bool()),
                         [](const auto& row) {
                             return test_support::signalName(std::get<0>(row.param)) +
                                    (std::get<1>(row.param) ? "InARun" : "");
                         });

// A failed assertion or a heap the C library finds corrupt ends the program by its abort, in a
// save or in a run of saves: the file goes as for any ending signal.
class RemovalOnAbortTest : public ::testing::TestWithParam<bool> {
protected:
    ScratchDirectory scratch;
};

TEST_P(RemovalOnAbortTest, RemovesTheFileWhenTheCLibraryAborts)
{
    const int status =
        raiseWithTemporaryFile(SIGABRT, Disposition::byDefault, GetParam(), Sent::byAbort);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(fs::exists("temporary"));
}

INSTANTIATE_TEST_SUITE_P(Saves, RemovalOnAbortTest, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "InARun" : "Alone"; });

// A note of fixed text.
class TextNote : public EndingNote {
public:
    explicit TextNote(std::string_view note) : text(note) {}

    [[nodiscard]] std::size_t writeInto(std::span<char> into) const noexcept override
    {
        const std::size_t length = std::min(text.size(), into.size());
        std::copy_n(text.begin(), length, into.begin());
        return length;
    }

private:
    std::string_view text;
};

// Between the saves of a run the signals stay taken over: one ends the program as it would have,
// after the note of how far the run came; after the run every signal has its action back.
TEST(SignalsTakenOverForRunTest, EndsBetweenSavesAfterTheNoteAndGivesTheActionsBackAfter)
{
    const ScratchDirectory scratch;
    const auto handlerOf = [](int signal) {
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        return now.sa_handler;
    };
    const int status = test_support::waitForChild(test_support::startChild([&handlerOf] {
        {
            const SignalsTakenOverForRun run;
            if (handlerOf(SIGTERM) == SIG_DFL) {
                ::_exit(2);
            }
        }
        if (handlerOf(SIGTERM) != SIG_DFL) {
            ::_exit(3);
        }
        const int said = ::open("said.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(said, STDERR_FILENO);
        SignalsTakenOverForRun run;
        const TextNote first("first note\n");
        const TextNote last("stopped after 2 of 3 files\n");
        run.setNoteOnEnding(first);
        run.setNoteOnEnding(last);
        {
            const EndingSignalsHeld held;
            const CleanupOnSignal save(::open(".", O_PATH | O_DIRECTORY), "temporary");
        }
        static_cast<void>(::raise(SIGTERM));
        ::_exit(0);
    }));
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(test_support::readFile("said.txt"), "stopped after 2 of 3 files\n");
}

// A signal handled while another thread is in a step that makes a file it recorded waits for that
// step, then removes the file, however late in the step it came to be. The file is made by the
// tests, as the step's system call would make it, once the handler waits, or once the program
// ended without waiting; the step then ends.
TEST(CleanupStepTest, ASignalWaitsForAStepOnAnotherThreadAndRemovesWhatItMade)
{
    if (test_support::underEmulator) {
        GTEST_SKIP() << "under qemu-user the kernel tells the emulator's signal mask and system "
                        "calls, not the program's, so the handler's wait cannot be seen";
    }
    const ScratchDirectory scratch;
    std::array<int, 2> channel{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel.data()), 0);
    const pid_t child = test_support::startChild([&channel] {
        const SignalsTakenOverForRun run;
        const int folder = ::open(".", O_PATH | O_DIRECTORY);
        std::vector<std::thread> worker = threadsWithoutSignals(1, [folder, &channel] {
            const CleanupOnSignal removal(folder, "temporary");
            {
                const CleanupStep step(removal);
                char byte = 's';
                static_cast<void>(::write(channel[1], &byte, 1));
                static_cast<void>(::read(channel[1], &byte, 1));
            }
            while (true) {
                ::pause();
            }
        });
        while (true) {
            ::pause();
        }
    });
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(channel[0], &byte, 1), 1) << "the step never began";
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    const bool waited = test_support::waitUntilAsleepInHandler(child, SIGTERM);
    ::close(::open("temporary", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    static_cast<void>(::send(channel[0], &byte, 1, MSG_NOSIGNAL));
    const int status = test_support::waitForChild(child);
    ::close(channel[0]);
    ::close(channel[1]);
    EXPECT_TRUE(waited) << "the program ended while the step was under way";
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(fs::exists("temporary"));
}

// What /proc tells of whether `signal`, sent to `process`, is held back on its main thread and
// waits there, or was taken; none while it is on its way.
std::optional<bool> heldAndWaiting(pid_t process, int signal)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/task/" + std::to_string(process) +
                         "/status");
    unsigned long long blocked = 0;
    unsigned long long waiting = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) {
            blocked = std::stoull(line.substr(7), nullptr, 16);
        } else if (line.starts_with("ShdPnd:")) {
            waiting = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    const unsigned long long bit = 1ULL << (signal - 1);
    if ((waiting & bit) == 0) {
        return false;
    }
    if ((blocked & bit) != 0) {
        return true;
    }
    return std::nullopt;
}

// A signal that came while the thread it came to held the signals back cleans up once they are
// let go; a second one meanwhile, while the clean-up waits for a step on another thread, waits
// until the first has ended the program, as it would in the handler, rather than cleaning up
// again on the same thread, which would wait for the first for ever.
TEST(CleanupStepTest, ASecondSignalWaitsForTheCleanUpOfAFirstThatWaited)
{
    if (test_support::underEmulator) {
        GTEST_SKIP() << "under qemu-user the kernel tells the emulator's signal mask and system "
                        "calls, not the program's, so the handler's wait cannot be seen";
    }
    const ScratchDirectory scratch;
    std::array<int, 2> channel{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel.data()), 0);
    const pid_t child = test_support::startChild([&channel] {
        const SignalsTakenOverForRun run;
        const int folder = ::open(".", O_PATH | O_DIRECTORY);
        std::array<int, 2> begun{};
        static_cast<void>(::pipe2(begun.data(), O_CLOEXEC));
        std::vector<std::thread> worker = threadsWithoutSignals(1, [folder, &channel, &begun] {
            const CleanupOnSignal removal(folder, "temporary");
            {
                const CleanupStep step(removal);
                char byte = 's';
                static_cast<void>(::write(begun[1], &byte, 1));
                static_cast<void>(::read(channel[1], &byte, 1));
                ::close(::open("temporary", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            }
            while (true) {
                ::pause();
            }
        });
        char byte = 0;
        static_cast<void>(::read(begun[0], &byte, 1));
        static_cast<void>(::write(channel[1], &byte, 1));
        {
            const EndingSignalsHeld held;
            static_cast<void>(::raise(SIGTERM));
        }
        std::_Exit(0);
    });
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(channel[0], &byte, 1), 1) << "the step never began";
    // The first signal's clean-up, on the main thread, waits for the worker's step.
    const std::string task = "/proc/" + std::to_string(child) + "/task/" + std::to_string(child);
    long call = -1;
    std::string state;
    while (call != SYS_futex || !state.starts_with("S")) {
        static_cast<void>(::sched_yield());
        std::ifstream(task + "/syscall") >> call;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:")) {
                state = line.substr(line.find_first_not_of(" \t", 6));
            }
        }
        ASSERT_FALSE(state.empty() || state.starts_with("Z")) << "the program ended first";
    }
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    std::optional<bool> held;
    while (!held.has_value()) {
        static_cast<void>(::sched_yield());
        held = heldAndWaiting(child, SIGTERM);
    }
    EXPECT_TRUE(*held) << "the second signal was taken while the first cleaned up";
    if (!*held) {
        static_cast<void>(::kill(child, SIGKILL));
    }
    static_cast<void>(::send(channel[0], &byte, 1, MSG_NOSIGNAL));
    const int status = test_support::waitForChild(child);
    ::close(channel[0]);
    ::close(channel[1]);
    if (*held) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_FALSE(fs::exists("temporary"));
    }
}

// A run may have a save under way on each of its threads at once, as many as it may have (a
// file system without unnamed files holds each temporary file by a name until it is saved): each
// records its removal, and a signal then removes every file.
TEST(SignalsTakenOverForRunTest, RecordsARemovalForEachSaveARunMayHaveAtOnce)
{
    const ScratchDirectory scratch;
    constexpr std::size_t saves = SignalsTakenOverForRun::mostSavesAtOnce;
    const int status = test_support::waitForChild(test_support::startChild([] {
        const SignalsTakenOverForRun run;
        const int folder = ::open(".", O_PATH | O_DIRECTORY);
        std::deque<CleanupOnSignal> removals;
        for (std::size_t k = 0; k < saves; ++k) {
            const std::string name = "temporary-" + std::to_string(k);
            ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!removals.emplace_back(folder, name).isArmed()) {
                std::_Exit(3);
            }
        }
        static_cast<void>(::raise(SIGTERM));
        std::_Exit(0);
    }));
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << " (3: a removal was not recorded)";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(test_support::entriesIn("."), std::size_t{0});
}

}  // namespace
}  // namespace corvale
