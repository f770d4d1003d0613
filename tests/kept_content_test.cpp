#include "save/kept_content.h"

#include "test_support.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::statusOf;

constexpr off_t mebibyte = off_t{1} << 20;

// A file of `apparent` bytes that holds data only at its start and in its middle, 8 KiB in all.
void makeMostlyHoles(const char* name, off_t apparent)
{
    test_support::makeSparseFile(name, apparent);
    const int file = ::open(name, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::string data(4096, 'd');
    ASSERT_EQ(::pwrite(file, data.data(), data.size(), 0), 4096);
    ASSERT_EQ(::pwrite(file, data.data(), data.size(), apparent / 2), 4096);
    ::close(file);
}

// The file written over as a write in place does, its holes filled, then given its old bytes
// back; what `problems` finds wrong with it then, or "".
std::string overwriteAndPutBack(const char* name, const KeptContent& kept)
{
    const int file = ::open(name, O_WRONLY | O_CLOEXEC);
    const std::string written(std::size_t{1} << 20, 'n');
    std::string problems;
    if (file < 0 || ::pwrite(file, written.data(), written.size(), 0) < 0 ||
        ::ftruncate(file, 2 * mebibyte) != 0) {
        problems += "the file could not be written over; ";
    }
    if (!kept.putBack(file).ok()) {
        problems += "the old bytes could not be put back; ";
    }
    ::close(file);
    return problems;
}

// Where the old bytes are kept, and the sizes from which that is a file.
struct Keeping {
    const char* name;
    std::size_t inFileFrom;
};

class KeptContentTest : public ::testing::TestWithParam<Keeping> {
protected:
    ScratchDirectory scratch;
};

TEST_P(KeptContentTest, GivesBackTheDataAndTheHolesAsTheyWere)
{
    const off_t apparent = 32 * mebibyte;
    makeMostlyHoles("old", apparent);
    const blkcnt_t blocks = statusOf("old").st_blocks;
    const std::string before = readFile("old");
    KeptContent kept;
    {
        const int reader = ::open("old", O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(kept.keep(reader, AT_FDCWD, apparent, GetParam().inFileFrom).ok());
        ::close(reader);
    }
    EXPECT_EQ(overwriteAndPutBack("old", kept), "");
    EXPECT_EQ(statusOf("old").st_size, apparent);
    // No hole was filled: the old file takes the room it took.
    EXPECT_LE(statusOf("old").st_blocks, blocks);
    EXPECT_TRUE(readFile("old") == before);
}

// What a file holds is told against the kept bytes: a byte written in a hole or over the data,
// or a length grown or cut, is told apart from them, and each is the kept bytes again once put
// back.
TEST_P(KeptContentTest, TellsWhetherAFileHoldsTheKeptBytes)
{
    constexpr off_t apparent = 4 * mebibyte;
    makeMostlyHoles("old", apparent);
    KeptContent kept;
    const int file = ::open("old", O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_TRUE(kept.keep(file, AT_FDCWD, apparent, GetParam().inFileFrom).ok());
    // What it holds, or none where that cannot be told.
    const auto holds = [&kept, file]() -> std::optional<bool> {
        const Outcome<bool> held = kept.isHeldBy(file);
        return held.ok() ? std::optional(held.value()) : std::nullopt;
    };
    EXPECT_EQ(holds(), true);
    const auto changes = std::to_array<std::function<bool()>>({
        [file] { return ::pwrite(file, "x", 1, mebibyte) == 1; },
        [file] { return ::pwrite(file, "x", 1, apparent / 2 + 10) == 1; },
        [file] { return ::pwrite(file, "x", 1, apparent - 1) == 1; },
        [file] { return ::ftruncate(file, apparent + 1) == 0; },
        [file] { return ::ftruncate(file, apparent - 1) == 0; },
    });
    for (std::size_t change = 0; change < changes.size(); ++change) {
        ASSERT_TRUE(changes[change]()) << "change " << change;
        EXPECT_EQ(holds(), false) << "change " << change;
        ASSERT_TRUE(kept.putBack(file).ok()) << "change " << change;
        EXPECT_EQ(holds(), true) << "change " << change;
    }
    ::close(file);
}

const Keeping keepings[] = {
    {"InMemory", SIZE_MAX},
    {"InAFile", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptContentTest, ::testing::ValuesIn(keepings),
                         test_support::rowName);

TEST(KeptContentRoomTest, TakesNoMoreMemoryOrTemporaryRoomThanTheData)
{
    // 2 GiB of holes, with a temporary folder of 1 MiB and 64 MiB of memory to spare: only the
    // 8 KiB of data may be kept.
    const ScratchDirectory scratch;
    constexpr off_t apparent = 2048 * mebibyte;
    makeMostlyHoles("old", apparent);
    const test_support::MountedRun run = test_support::runWithOwnMounts(
        [] {
            return ::mkdir("tmp", 0700) == 0 &&
                           ::mount("tmpfs", "tmp", "tmpfs", 0, "size=1m") == 0 &&
                           ::setenv("TMPDIR", "tmp", 1) == 0
                       ? std::string()
                       : std::string("a small temporary folder: ") + std::strerror(errno);
        },
        [] {
            if (!test_support::limitAddressSpaceTo(std::size_t{64} << 20)) {
                return std::string("no address-space limit");
            }
            std::string problems;
            for (const std::size_t inFileFrom : {std::size_t{1}, SIZE_MAX}) {
                KeptContent kept;
                const int reader = ::open("old", O_RDONLY | O_CLOEXEC);
                if (!kept.keep(reader, AT_FDCWD, apparent, inFileFrom).ok()) {
                    problems += "not kept from " + std::to_string(inFileFrom) + " on; ";
                }
                ::close(reader);
            }
            return problems;
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "");
}

}  // namespace
}  // namespace corvale
