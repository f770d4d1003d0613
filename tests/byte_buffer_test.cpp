#include "corvale/system/byte_buffer.h"

#include "test_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::entriesIn;
using test_support::passesInChild;
using test_support::ScratchDirectory;

TEST(ByteBufferTest, HoldsTheBytesInMemory)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{3} << 20}) {
        Outcome<ByteBuffer> allocated = ByteBuffer::allocate(size);
        ASSERT_TRUE(allocated.ok());
        ByteBuffer& buffer = allocated.value();
        EXPECT_EQ(buffer.size(), size);
        EXPECT_NE(buffer.data(), nullptr);
        EXPECT_EQ(buffer.file(), -1);
        std::memset(buffer.data(), 'x', size);
    }
}

// A new unnamed file in the current directory.
FileDescriptor unnamedFile()
{
    return FileDescriptor(::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

TEST(ByteBufferTest, HoldsTheBytesInAnUnnamedFile)
{
    ScratchDirectory scratch;
    // Small, and past a huge page by a part of a page, so that the last bytes lie in the part
    // of the mapping that is not a whole huge page.
    for (const std::size_t size : {std::size_t{4}, (std::size_t{2} << 20) + 5}) {
        Outcome<ByteBuffer> mapped = ByteBuffer::mapFile(unnamedFile(), size);
        ASSERT_TRUE(mapped.ok());
        ByteBuffer& buffer = mapped.value();
        ASSERT_GE(buffer.file(), 0);
        EXPECT_EQ(buffer.size(), size);
        std::memset(buffer.data(), 'x', size);
        std::memcpy(buffer.data() + size - 4, "abcd", 4);
        char content[4] = {};
        ASSERT_EQ(::pread(buffer.file(), content, 4, static_cast<off_t>(size - 4)), 4);
        EXPECT_EQ(std::string(content, 4), "abcd");
        EXPECT_EQ(entriesIn("."), 0U);
    }
}

TEST(ByteBufferTest, GivesNoFileWhereThereIsNoRoomOrNoFile)
{
    ScratchDirectory scratch;
    EXPECT_EQ(ByteBuffer::mapFile(FileDescriptor(-1), 4).error(), EBADF);
    EXPECT_EQ(ByteBuffer::mapFile(unnamedFile(), 0).error(), EINVAL);
    EXPECT_TRUE(passesInChild([] {
        if (!test_support::limitFileSize(4096)) {
            return false;
        }
        return ByteBuffer::mapFile(unnamedFile(), 8192).error() == EFBIG;
    }));
}

}  // namespace
}  // namespace corvale
