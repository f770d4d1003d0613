// Where the bytes typed come from, as the console reads them: a descriptor, a line editor, or a
// string in tests.
#pragma once

#include "corvale/system/outcome.h"

#include <cstddef>
#include <string>

namespace corvale {

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // Appends the next bytes to `typed` (a line, or what one read gives) and says how many: 0 at
    // the end of the input. Throws `std::bad_alloc` where `typed` cannot grow.
    [[nodiscard]] virtual Outcome<std::size_t> readInto(std::string& typed) = 0;
};

}  // namespace corvale
