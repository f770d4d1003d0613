#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace corvale {
namespace {

using test_support::readFile;

// How many mounts the table `mountInfo` (as /proc/PID/mountinfo gives it) has at `point`.
int mountsAt(const std::string& mountInfo, const std::string& point)
{
    std::istringstream lines(mountInfo);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string device;
        std::string root;
        std::string mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        count += mountPoint == point ? 1 : 0;
    }
    return count;
}

// A mount made in the child is seen there and nowhere else, also where "/" is no mount's root (a
// chroot) inside a mount shared with the rest of the system, as systemd shares them; and getting
// there puts nothing on "/" outside either (a copy of the root bound onto itself, say).
TEST(OwnMountsTest, AreSeenOnlyByTheChild)
{
    const test_support::ScratchDirectory scratch;
    const std::filesystem::path outside =
        std::filesystem::path("/proc") / std::to_string(::getpid()) / "mountinfo";
    const int onTheRootBefore = mountsAt(readFile(outside), "/");
    const test_support::MountedRun run = test_support::runWithOwnMounts(
        test_support::enterSmallFileSystem, [&outside, onTheRootBefore] {
            const std::string point = std::filesystem::current_path().string();
            const int here = mountsAt(readFile("/proc/self/mountinfo"), point);
            const std::string there = readFile(outside);
            // Unmounted here, a mount that was seen outside goes from there too.
            if (::chdir("..") != 0 || ::umount("small") != 0) {
                return std::string("the tmpfs could not be unmounted");
            }
            if (here != 1) {
                return point + ": the child does not see its tmpfs there";
            }
            if (mountsAt(there, point) != 0) {
                return point + ": the tmpfs there was seen outside the child";
            }
            return mountsAt(there, "/") != onTheRootBefore
                       ? std::string("a mount was put on / outside the child")
                       : "";
        });
    if (!run.whyNotMounted.empty()) {
        GTEST_SKIP() << run.whyNotMounted;
    }
    EXPECT_EQ(run.problems, "");
}

}  // namespace
}  // namespace corvale
