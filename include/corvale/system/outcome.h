// What a call that can fail comes to: its value, or the problem of why there is none.
#pragma once

#include <cerrno>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvale {

// The errno value of a call that failed, taken where it returned.
struct SystemError {
    int error = 0;
};

// A `Value`, or the `Problem` that kept it from being had. A problem has an `error` member: the
// errno value behind it, 0 where there is none.
template <typename Value, typename Problem = SystemError> class [[nodiscard]] Outcome {
public:
    Outcome(Value value) : held(std::move(value)) {}        // NOLINT(google-explicit-constructor)
    Outcome(Problem problem) : held(std::move(problem)) {}  // NOLINT(google-explicit-constructor)
    // A richer problem, made from the failed call alone.
    Outcome(SystemError failure)  // NOLINT(google-explicit-constructor)
        requires(!std::is_same_v<Problem, SystemError> &&
                 std::is_constructible_v<Problem, SystemError>)
        : held(Problem(failure))
    {
    }

    [[nodiscard]] bool ok() const noexcept { return std::holds_alternative<Value>(held); }
    // The value; only where `ok`.
    [[nodiscard]] const Value& value() const { return std::get<Value>(held); }
    [[nodiscard]] Value& value() { return std::get<Value>(held); }
    // The problem; only where not `ok`.
    [[nodiscard]] const Problem& problem() const { return std::get<Problem>(held); }
    [[nodiscard]] Problem& problem() { return std::get<Problem>(held); }
    // The errno value of the problem; 0 where `ok`.
    [[nodiscard]] int error() const noexcept
    {
        const Problem* found = std::get_if<Problem>(&held);
        return found != nullptr ? found->error : 0;
    }

private:
    std::variant<Value, Problem> held;
};

// Success with nothing to hand back, or the problem of why not.
template <typename Problem> class [[nodiscard]] Outcome<void, Problem> {
public:
    Outcome() = default;
    Outcome(Problem problem) : held(std::move(problem)) {}  // NOLINT(google-explicit-constructor)
    // A richer problem, made from the failed call alone.
    Outcome(SystemError failure)  // NOLINT(google-explicit-constructor)
        requires(!std::is_same_v<Problem, SystemError> &&
                 std::is_constructible_v<Problem, SystemError>)
        : held(Problem(failure))
    {
    }
    // The outcome of a call that fails with a plainer problem, made richer where it failed.
    template <typename Plain>
    requires(!std::is_same_v<Plain, Problem> && std::is_constructible_v<Problem, Plain>)
        Outcome(const Outcome<void, Plain>& plain)  // NOLINT(google-explicit-constructor)
    {
        if (!plain.ok()) {
            held.emplace(plain.problem());
        }
    }

    [[nodiscard]] bool ok() const noexcept { return !held; }
    // The problem; only where not `ok`.
    [[nodiscard]] const Problem& problem() const { return *held; }
    [[nodiscard]] Problem& problem() { return *held; }
    // The errno value of the problem; 0 where `ok`.
    [[nodiscard]] int error() const noexcept { return ok() ? 0 : held->error; }

private:
    std::optional<Problem> held;
};

// The outcome of a system call that returns -1 and sets errno where it fails.
[[nodiscard]] inline Outcome<void> fromCall(long returned) noexcept
{
    if (returned == -1) {
        return SystemError{errno};
    }
    return {};
}

}  // namespace corvale
