#include "corvale/system/descriptor_output.h"

#include "corvale/system/file_descriptor.h"

namespace corvale {

int DescriptorOutput::deliver(std::string_view text) noexcept
{
    return writeFully(descriptor, reinterpret_cast<const std::byte*>(text.data()), text.size());
}

}  // namespace corvale
