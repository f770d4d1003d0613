// An owned, uninitialised block of bytes: the whole content of one file while it is converted.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

namespace corvale {

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A buffer of `size` bytes, or nothing when the memory cannot be had.
    [[nodiscard]] static std::optional<ByteBuffer> allocate(std::size_t size);

    [[nodiscard]] std::byte* data() noexcept { return bytes.get(); }
    [[nodiscard]] const std::byte* data() const noexcept { return bytes.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return length; }

private:
    struct Release {
        void operator()(std::byte* memory) const noexcept;
    };

    std::unique_ptr<std::byte, Release> bytes;
    std::size_t length = 0;
};

}  // namespace corvale
