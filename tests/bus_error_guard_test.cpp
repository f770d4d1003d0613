#include "save/bus_error_guard.h"

#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::ScratchDirectory;

std::size_t fillWithLetters(std::span<std::byte> bytes) noexcept
{
    std::memset(bytes.data(), 'x', bytes.size());
    return bytes.size() / 2;
}

// A shared mapping of a new file `name` of `pages` pages; `file` is set to the file.
std::span<std::byte> mappedFile(const char* name, std::size_t pages, int& file)
{
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    file = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ::ftruncate(file, static_cast<off_t>(pages * pageSize)) != 0) {
        return {};
    }
    void* mapped = ::mmap(nullptr, pages * pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    return mapped == MAP_FAILED ? std::span<std::byte>()
                                : std::span(static_cast<std::byte*>(mapped), pages * pageSize);
}

TEST(BusErrorGuardTest, RewritesBytesThatCanBeTouched)
{
    const ScratchDirectory scratch;
    int file = -1;
    const std::span<std::byte> bytes = mappedFile("mapped", 4, file);
    ASSERT_FALSE(bytes.empty());
    const Outcome<std::size_t> rewritten = rewriteGuarded(bytes, fillWithLetters);
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(rewritten.value(), bytes.size() / 2);
    EXPECT_EQ(bytes.back(), std::byte{'x'});
    ::munmap(bytes.data(), bytes.size());
    ::close(file);
}

// A page of the file that cannot be had (here: cut off the file) faults; the program lives on.
TEST(BusErrorGuardTest, GivesNothingWhereTouchingTheBytesFaults)
{
    if (test_support::busErrorsUncatchable != nullptr) {
        GTEST_SKIP() << test_support::busErrorsUncatchable;
    }
    const ScratchDirectory scratch;
    int file = -1;
    const std::span<std::byte> bytes = mappedFile("mapped", 4, file);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(::ftruncate(file, 0), 0);
    struct sigaction before {};
    ::sigaction(SIGBUS, nullptr, &before);
    EXPECT_EQ(rewriteGuarded(bytes, fillWithLetters).error(), ENOSPC);
    // What handled SIGBUS before (nothing, or a sanitizer's handler) handles it again.
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    EXPECT_EQ(now.sa_sigaction, before.sa_sigaction);
    ::munmap(bytes.data(), bytes.size());
    ::close(file);
}

// Outside the bytes it guards, a bus error ends the program as ever.
TEST(BusErrorGuardTest, LeavesOtherBusErrorsToEndTheProgram)
{
    const ScratchDirectory scratch;
    const int status = test_support::waitForChild(test_support::startChild([] {
        int file = -1;
        const std::span<std::byte> guardedBytes = mappedFile("guarded", 1, file);
        int otherFile = -1;
        static std::span<std::byte> elsewhere;
        elsewhere = mappedFile("other", 1, otherFile);
        ::ftruncate(otherFile, 0);
        static_cast<void>(rewriteGuarded(guardedBytes, [](std::span<std::byte>) noexcept {
            elsewhere[0] = std::byte{'x'};
            return std::size_t{0};
        }));
        ::_exit(0);
    }));
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
}

}  // namespace
}  // namespace corvale
