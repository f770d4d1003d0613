// Input read from a file descriptor, for the console where no line editor reads it: a read that
// a signal interrupted is made again, and one that fails throws `std::ios_base::failure` with
// its errno value, which the stream passes on where it is asked to throw on `badbit`.
#pragma once

#include <array>
#include <streambuf>

namespace corvale {

class DescriptorInput : public std::streambuf {
public:
    explicit DescriptorInput(int input) noexcept : descriptor(input) {}

protected:
    int_type underflow() override;

private:
    int descriptor;
    std::array<char, 8192> buffer{};
};

}  // namespace corvale
