#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::readFile;

// Whether the mount table `mountInfo` (as /proc/PID/mountinfo gives it) has a mount at `point`.
bool hasMountAt(const std::string& mountInfo, const std::filesystem::path& point)
{
    std::string field(" ");
    field.append(point.string()).append(" ");
    return mountInfo.find(field) != std::string::npos;
}

// A mount made in the child is seen there and nowhere else, also where "/" is no mount's root (a
// chroot) inside a mount shared with the rest of the system, as systemd shares them.
TEST(OwnMountsTest, AreSeenOnlyByTheChild)
{
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path outside =
        std::filesystem::path("/proc") / std::to_string(::getpid()) / "mountinfo";
    const test_support::MountedRun run =
        test_support::runWithOwnMounts(test_support::enterSmallFileSystem, [&outside] {
            const std::filesystem::path point = std::filesystem::current_path();
            const bool seenHere = hasMountAt(readFile("/proc/self/mountinfo"), point);
            const bool seenOutside = hasMountAt(readFile(outside), point);
            // Unmounted here, a mount that was seen outside goes from there too.
            if (::chdir("..") != 0 || ::umount("small") != 0) {
                return std::string("the tmpfs could not be unmounted");
            }
            if (!seenHere) {
                return std::string("the child does not see its tmpfs at ").append(point.string());
            }
            return seenOutside
                       ? point.string().append(": the tmpfs there was seen outside the child")
                       : "";
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "");
}

}  // namespace
}  // namespace corvale
