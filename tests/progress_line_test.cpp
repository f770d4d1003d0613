// The progress line of a run on a terminal: cut to the terminal's width, so that it never wraps,
// erased before the summary, and not shown at all where the terminal cannot erase a line.
#include "corvale/dialogue/in_place_run.h"

#include "test_support.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace corvale {
namespace {

using test_support::writeFile;

struct ProgressRow {
    const char* name;
    bool erases;
    std::size_t width;
};

class ProgressLineTest : public ::testing::TestWithParam<ProgressRow> {
protected:
    test_support::ScratchDirectory scratch;
};

TEST_P(ProgressLineTest, FitsTheTerminalAndGoesBeforeTheSummary)
{
    const ProgressRow& row = GetParam();
    writeFile("a.txt", "a\r\n");
    writeFile("b.txt", "b\r\n");
    writeFile("c.txt", "c\r\n");
    InPlaceRun run;
    run.inPlace = true;
    run.files = {"a.txt", "b.txt", "c.txt"};
    // Shown from the first file on, rather than after a second.
    run.progressAfter = {};
    test_support::StringOutput out;
    test_support::StringOutput errors;
    const Terminals terminals{false, true, row.erases, [&row] { return row.width; }};
    ASSERT_EQ(convertInPlace(run, out, errors, terminals), 0);
    const std::string summary =
        "3 files: 3 converted, 0 needed no change, 0 binary left alone, 0 failed\n";
    const std::string& said = errors.text();
    ASSERT_TRUE(said.ends_with(summary)) << said;
    const std::string_view progress =
        std::string_view(said).substr(0, said.size() - summary.size());
    if (!row.erases) {
        EXPECT_EQ(progress, "");
        return;
    }
    // Each update goes back to the start of the row and erases what is left of it; the last
    // erases the row for the summary.
    ASSERT_TRUE(progress.starts_with("\rcorvale-txt: 0 ")) << said;
    ASSERT_TRUE(progress.ends_with("\033[K\r\033[K")) << said;
    for (std::size_t at = 0; at < progress.size();) {
        const std::size_t end = progress.find("\033[K", at);
        ASSERT_NE(end, std::string_view::npos) << said;
        const std::string_view shown = progress.substr(at + 1, end - at - 1);
        if (row.width > 0) {
            EXPECT_LT(shown.size(), row.width) << "'" << shown << "' wraps";
        }
        at = end + 3;
    }
}

const ProgressRow progressRows[] = {
    {"Narrow", true, 20},
    {"Wide", true, 200},
    {"WidthUnknown", true, 0},
    {"CannotErase", false, 80},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgressLineTest, ::testing::ValuesIn(progressRows),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
