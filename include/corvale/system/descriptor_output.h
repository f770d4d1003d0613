// Text written to a file descriptor (standard output, standard error), keeping the reason of the
// first write that failed, whatever other calls did to errno afterwards.
#pragma once

#include "corvale/system/text_output.h"

namespace corvale {

class DescriptorOutput : public TextOutput {
public:
    explicit DescriptorOutput(int output) noexcept : descriptor(output) {}

protected:
    [[nodiscard]] Outcome<void> deliver(std::string_view text) noexcept override;

private:
    int descriptor;
};

}  // namespace corvale
