// Output to a file descriptor that keeps the reason of the first write that failed, so that the
// reason told is that write's, whatever other calls did to errno afterwards.
#pragma once

#include <array>
#include <streambuf>

namespace corvale {

class DescriptorOutput : public std::streambuf {
public:
    explicit DescriptorOutput(int output) noexcept : descriptor(output)
    {
        setp(buffer.data(), buffer.data() + buffer.size());
    }

    // The errno value of the first write that failed; 0 while none has.
    [[nodiscard]] int failure() const noexcept { return firstError; }

protected:
    int_type overflow(int_type byte) override;
    int sync() override;

private:
    // Writes out what is buffered; false when a write failed, now or before.
    bool drain() noexcept;

    int descriptor;
    int firstError = 0;
    std::array<char, 4096> buffer{};
};

}  // namespace corvale
