#include "corvale/save/text_file.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/save/text_loading.h"
#include "test_support.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::passesInChild;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

class TextFileTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
};

TEST_F(TextFileTest, WritesOnlyTheBytesLeftAfterConversion)
{
    // Under this limit there is no room for a file as big as the input, only for the output: no
    // copy of the input is ever written beside it.
    std::string input;
    for (int line = 0; line < 1000; ++line) {
        input += "abcdefg\r\n";
    }
    writeFile("in.txt", input);
    EXPECT_TRUE(passesInChild([] {
        if (!test_support::limitFileSize(8000)) {
            return false;
        }
        SaveOutcome begun;
        std::optional<SaveInProgress> save = test_support::loadedFor("out.txt", "in.txt", begun);
        if (!save || save->file().size() != 9000) {
            return false;
        }
        TextFile& file = save->file();
        return file.rewrite([](std::span<std::byte>) noexcept { return std::size_t{7000}; }).ok() &&
               save->commit().ok();
    }));
    EXPECT_EQ(readFile("out.txt"), input.substr(0, 7000));
}

// A big file is read into an unnamed file beside the output; should that file lose the room for
// its pages before they are rewritten, the rewrite says so instead of the program dying.
TEST_F(TextFileTest, RewriteReportsBytesThatCanNoLongerBeTouched)
{
    if (test_support::busErrorsUncatchable != nullptr) {
        GTEST_SKIP() << test_support::busErrorsUncatchable;
    }
    test_support::makeSparseFile("big.txt", static_cast<off_t>(fileBackedFrom));
    SaveOutcome begun;
    std::optional<SaveInProgress> save = test_support::loadedFor("LinText.txt", "big.txt", begun);
    ASSERT_TRUE(save) << test_support::describe(begun);
    const int unnamed = save->file().buffer().file();
    if (unnamed < 0) {
        GTEST_SKIP() << "the big file is not held in an unnamed file here";
    }
    ASSERT_EQ(::ftruncate(unnamed, 0), 0);
    EXPECT_EQ(
        save->file()
            .rewrite([](std::span<std::byte> bytes) noexcept { return convertLineEnds(bytes); })
            .error(),
        ENOSPC);
}

}  // namespace
}  // namespace corvale
