// The bytes of a file descriptor (standard input), read as they come; a read that a signal
// interrupted is made again.
#pragma once

#include "corvale/system/byte_source.h"

namespace corvale {

class DescriptorInput : public ByteSource {
public:
    explicit DescriptorInput(int input) noexcept : descriptor(input) {}

    [[nodiscard]] Outcome<std::size_t> readInto(std::string& typed) override;

private:
    int descriptor;
};

}  // namespace corvale
