#include "corvale/system/descriptor_output.h"

#include "corvale/system/file_descriptor.h"

namespace corvale {

bool DescriptorOutput::drain() noexcept
{
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    if (firstError == 0 && pending > 0) {
        firstError = writeFully(descriptor, reinterpret_cast<const std::byte*>(pbase()), pending);
    }
    // What could not be written is dropped: nobody will see it.
    setp(buffer.data(), buffer.data() + buffer.size());
    return firstError == 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type byte)
{
    if (!drain()) {
        return traits_type::eof();
    }
    if (!traits_type::eq_int_type(byte, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(byte);
        pbump(1);
    }
    return traits_type::not_eof(byte);
}

int DescriptorOutput::sync()
{
    return drain() ? 0 : -1;
}

}  // namespace corvale
