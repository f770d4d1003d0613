// Threads of the program's own, on which no signal is ever handled.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace corvale {

// Starts up to `count` threads running `work`, with every signal held back on them, so that a
// signal meant for the program reaches a thread that handles it; fewer where no more can be had
// (a process limit).
[[nodiscard]] std::vector<std::thread> threadsWithoutSignals(std::size_t count,
                                                             const std::function<void()>& work);

}  // namespace corvale
