#include "save/bus_error_guard.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>

namespace corvale {

namespace {

// What the handler must see: the bytes being touched, and where to go back to.
struct GuardedBytes {
    std::byte* start = nullptr;
    std::size_t length = 0;
    sigjmp_buf back{};
    volatile std::sig_atomic_t active = 0;
};

GuardedBytes guarded;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void leaveTheBytes(int signal, siginfo_t* info, void* /*context*/)
{
    auto* const address = static_cast<std::byte*>(info->si_addr);
    if (guarded.active != 0 && address >= guarded.start &&
        address < guarded.start + guarded.length) {
        guarded.active = 0;
        // Back to rewriteGuarded, past the rewrite, which holds nothing that this leaves behind.
        siglongjmp(guarded.back, 1);  // NOLINT(cert-err52-cpp)
    }
    // Not these bytes: the faulting access runs again and ends the program, as by default.
    static_cast<void>(std::signal(signal, SIG_DFL));
}

}  // namespace

Outcome<std::size_t> rewriteGuarded(std::span<std::byte> bytes, ByteRewrite rewrite) noexcept
{
    struct sigaction handler {};
    struct sigaction previous {};
    handler.sa_sigaction = leaveTheBytes;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    if (::sigaction(SIGBUS, &handler, &previous) != 0) {
        return rewrite(bytes);
    }
    guarded.start = bytes.data();
    guarded.length = bytes.size();
    // The signal mask is saved and given back, as SIGBUS is held while its handler runs.
    if (sigsetjmp(guarded.back, 1) != 0) {  // NOLINT(cert-err52-cpp)
        ::sigaction(SIGBUS, &previous, nullptr);
        return SystemError{ENOSPC};
    }
    guarded.active = 1;
    const std::size_t newLength = rewrite(bytes);
    guarded.active = 0;
    ::sigaction(SIGBUS, &previous, nullptr);
    return newLength;
}

}  // namespace corvale
