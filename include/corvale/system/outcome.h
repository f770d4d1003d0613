// What a call that can fail comes to: its value, or the errno value of why there is none.
#pragma once

#include <utility>
#include <variant>

namespace corvale {

// The errno value of a call that failed, taken where it returned.
struct SystemError {
    int error = 0;
};

template <typename Value> class Outcome {
public:
    Outcome(Value value) : held(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Outcome(SystemError failure) : held(failure) {}   // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const noexcept { return std::holds_alternative<Value>(held); }
    // The value; only where `ok`.
    [[nodiscard]] const Value& value() const { return std::get<Value>(held); }
    [[nodiscard]] Value& value() { return std::get<Value>(held); }
    // The errno value of the failure; 0 where `ok`.
    [[nodiscard]] int error() const noexcept
    {
        return ok() ? 0 : std::get<SystemError>(held).error;
    }

private:
    std::variant<Value, SystemError> held;
};

}  // namespace corvale
