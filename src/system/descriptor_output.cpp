/*
 * Sends text to a descriptor in full, leaving short writes to the loop in `writeFully`.
 */
#include "corvale/system/descriptor_output.h"

#include "corvale/system/file_descriptor.h"

#include <span>

namespace corvale {

Outcome<void> DescriptorOutput::deliver(std::string_view text) noexcept
{
    return writeFully(descriptor, std::as_bytes(std::span(text)));
}

}  // namespace corvale
