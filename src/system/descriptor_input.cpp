#include "corvale/system/descriptor_input.h"

#include <cerrno>
#include <ios>
#include <system_error>
#include <unistd.h>

namespace corvale {

DescriptorInput::int_type DescriptorInput::underflow()
{
    ssize_t got = -1;
    do {
        got = ::read(descriptor, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        throw std::ios_base::failure("read failed", std::error_code(errno, std::system_category()));
    }
    if (got == 0) {
        return traits_type::eof();
    }
    setg(buffer.data(), buffer.data(), buffer.data() + got);
    return traits_type::to_int_type(buffer.front());
}

}  // namespace corvale
