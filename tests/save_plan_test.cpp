#include "save/save_plan.h"

#include "test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDirectory;
using test_support::writeFile;

struct PlanCase {
    const char* name;
    // Makes what the target leads to, and gives the target; `keptOpen` may hold what it needs
    // open meanwhile.
    std::function<std::string(FileDescriptor& keptOpen)> setUp;
    // The way chosen, or the errno value of the refusal.
    SaveWay way;
    int error = 0;
};

class SavePlanTest : public ::testing::TestWithParam<PlanCase> {
protected:
    ScratchDirectory scratch;
    FileDescriptor keptOpen{-1};
};

TEST_P(SavePlanTest, ChoosesTheWayTheBytesTakeTheName)
{
    const std::string target = GetParam().setUp(keptOpen);
    const Outcome<SavePlan, SaveProblem> planned = planSave(target);
    ASSERT_EQ(planned.error(), GetParam().error);
    if (planned.ok()) {
        EXPECT_EQ(planned.value().way, GetParam().way);
        EXPECT_EQ(planned.value().target, target);
        // The old file is open for writing wherever there is one.
        EXPECT_EQ(planned.value().existing.isOpen(), GetParam().way != SaveWay::create);
    }
}

const PlanCase planCases[] = {
    {"NoFileYet", [](FileDescriptor&) { return std::string("LinText.txt"); }, SaveWay::create},
    {"OwnFile",
     [](FileDescriptor&) {
         writeFile("LinText.txt", "earlier");
         return std::string("LinText.txt");
     },
     SaveWay::replace},
    // Replacing it would part it from its other name.
    {"HardLinkedFile",
     [](FileDescriptor&) {
         writeFile("LinText.txt", "earlier");
         fs::create_hard_link("LinText.txt", "other.txt");
         return std::string("LinText.txt");
     },
     SaveWay::inPlace},
    // Reached through procfs, the file is in no folder that can be named.
    {"ReachedThroughProc",
     [](FileDescriptor& keptOpen) {
         writeFile("LinText.txt", "earlier");
         keptOpen = FileDescriptor(::open("LinText.txt", O_RDONLY | O_CLOEXEC));
         return "/proc/self/fd/" + std::to_string(keptOpen.get());
     },
     SaveWay::inPlace},
    {"Folder",
     [](FileDescriptor&) {
         fs::create_directory("LinText.txt");
         return std::string("LinText.txt");
     },
     SaveWay::create, EISDIR},
    {"FolderNotThere", [](FileDescriptor&) { return std::string("missing/LinText.txt"); },
     SaveWay::create, ENOENT},
};

INSTANTIATE_TEST_SUITE_P(Table, SavePlanTest, ::testing::ValuesIn(planCases),
                         test_support::rowName);

TEST(SavePlanNamedPipeTest, IsRefusedAsNotARegularFile)
{
    const ScratchDirectory scratch;
    ASSERT_EQ(::mkfifo("LinText.txt", 0644), 0);
    const Outcome<SavePlan, SaveProblem> planned = planSave("LinText.txt");
    ASSERT_FALSE(planned.ok());
    EXPECT_EQ(planned.problem().kind, SaveProblem::Kind::notRegularFile);
}

}  // namespace
}  // namespace corvale
