#include "byte_buffer.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace corvale {
namespace {

using testing::entriesIn;
using testing::passesInChild;
using testing::ScratchDirectory;

TEST(ByteBufferTest, HoldsTheBytesInMemory)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{3} << 20}) {
        std::optional<ByteBuffer> buffer = ByteBuffer::allocate(size);
        ASSERT_TRUE(buffer.has_value());
        EXPECT_EQ(buffer->size(), size);
        EXPECT_NE(buffer->data(), nullptr);
        EXPECT_EQ(buffer->file(), -1);
        std::memset(buffer->data(), 'x', size);
    }
}

TEST(ByteBufferTest, HoldsTheBytesInAnUnnamedFile)
{
    ScratchDirectory scratch;
    std::optional<ByteBuffer> buffer = ByteBuffer::allocateAsFile(".", 4);
    ASSERT_TRUE(buffer.has_value());
    ASSERT_GE(buffer->file(), 0);
    std::memcpy(buffer->data(), "abcd", 4);
    char content[4] = {};
    ASSERT_EQ(::pread(buffer->file(), content, 4, 0), 4);
    EXPECT_EQ(std::string(content, 4), "abcd");
    EXPECT_EQ(entriesIn("."), 0U);
}

TEST(ByteBufferTest, GivesNoFileWhereThereIsNoRoomOrNoPlace)
{
    ScratchDirectory scratch;
    EXPECT_FALSE(ByteBuffer::allocateAsFile("missing", 4).has_value());
    EXPECT_FALSE(ByteBuffer::allocateAsFile(".", 0).has_value());
    EXPECT_TRUE(passesInChild([] {
        if (!testing::limitFileSize(4096)) {
            return false;
        }
        return !ByteBuffer::allocateAsFile(".", 8192).has_value();
    }));
}

}  // namespace
}  // namespace corvale
