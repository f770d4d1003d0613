/*
 * Checks both ways of getting a ByteBuffer: allocated memory must be writable over its whole size,
 * and a mapped file must show its bytes or give an errno value.
 */
#include "corvale/system/byte_buffer.h"

#include "test_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::ScratchDirectory;

TEST(ByteBufferTest, HoldsTheBytesInMemory)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{3} << 20}) {
        Outcome<ByteBuffer> allocated = ByteBuffer::allocate(size);
        ASSERT_TRUE(allocated.ok());
        ByteBuffer& buffer = allocated.value();
        EXPECT_EQ(buffer.size(), size);
        // Holds for size 0 too: memset below needs a valid pointer even when it writes nothing.
        EXPECT_NE(buffer.data(), nullptr);
        std::memset(buffer.data(), 'x', size);
    }
}

TEST(ByteBufferTest, MapsAFileToBeRead)
{
    const ScratchDirectory scratch;
    test_support::writeFile("in.txt", "mapped bytes");
    const FileDescriptor file(::open("in.txt", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.isOpen());
    const Outcome<ByteBuffer> mapped = ByteBuffer::mapForReading(file.get(), 12);
    ASSERT_TRUE(mapped.ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.value().data()), 12),
              "mapped bytes");
    // The descriptor is still open and readable here, so the length of 0 alone must cause EINVAL.
    EXPECT_EQ(ByteBuffer::mapForReading(file.get(), 0).error(), EINVAL);
    EXPECT_EQ(ByteBuffer::mapForReading(-1, 4).error(), EBADF);
}

}  // namespace
}  // namespace corvale
