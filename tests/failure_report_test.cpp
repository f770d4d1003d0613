#include "dialogue/failure_report.h"

#include "test_support.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

struct LoadLine {
    const char* name;
    LoadOutcome outcome;
    std::string line;
};

class LoadFailureLineTest : public ::testing::TestWithParam<LoadLine> {};

TEST_P(LoadFailureLineTest, SaysWhyAndThatNothingWasWritten)
{
    EXPECT_EQ(describeLoadFailure("notes.txt", GetParam().outcome), GetParam().line);
}

const LoadLine loadLines[] = {
    {"Gone",
     {LoadOutcome::Problem::noLongerOpens},
     "Could not load notes.txt: it can no longer be opened as a regular file. Nothing was "
     "written."},
    {"TooLarge",
     {LoadOutcome::Problem::tooLarge},
     "Could not load notes.txt: files of 2 GiB or more are too large to convert. Nothing was "
     "written."},
    {"NoMemory",
     {LoadOutcome::Problem::noMemory},
     "Could not load notes.txt: there is not enough memory to hold it. Nothing was written."},
    {"ReadFailed",
     {LoadOutcome::Problem::readFailed, EIO},
     "Could not load notes.txt: reading failed (Input/output error). Nothing was written."},
    {"Changed",
     {LoadOutcome::Problem::changedWhileRead},
     "Could not load notes.txt: it changed while it was being read. Nothing was written."},
};

INSTANTIATE_TEST_SUITE_P(Table, LoadFailureLineTest, ::testing::ValuesIn(loadLines),
                         test_support::rowName);

struct SaveLine {
    const char* name;
    SaveOutcome outcome;
    std::string line;
};

class SaveFailureLineTest : public ::testing::TestWithParam<SaveLine> {};

TEST_P(SaveFailureLineTest, SaysWhyAndWhatWasLeftBehind)
{
    EXPECT_EQ(describeSaveFailure("LinText.txt", GetParam().outcome), GetParam().line);
}

SaveOutcome leftBehind(int error, std::string name, int removalError)
{
    SaveOutcome outcome = SaveOutcome::failed(error);
    outcome.leftBehind = std::move(name);
    outcome.removalError = removalError;
    return outcome;
}

SaveOutcome inPlace(int error, bool notKept, int restoreError, bool leftEmpty)
{
    SaveOutcome outcome = SaveOutcome::failed(error);
    outcome.oldBytesNotKept = notKept;
    outcome.restoreError = restoreError;
    outcome.leftEmpty = leftEmpty;
    return outcome;
}

const SaveLine saveLines[] = {
    {"SystemError", SaveOutcome::failed(ENOSPC),
     "Could not save LinText.txt: No space left on device."},
    {"NotARegularFile", SaveOutcome::notRegularFile(),
     "Could not save LinText.txt: Not a regular file."},
    {"TemporaryFileLeftBehind", leftBehind(EFBIG, "LinText.txt.partial-abc", EPERM),
     "Could not save LinText.txt: File too large. The temporary file LinText.txt.partial-abc "
     "beside it could not be removed: Operation not permitted."},
    {"OldBytesNotKept", inPlace(ENOMEM, true, 0, false),
     "Could not save LinText.txt: Cannot allocate memory. It is written in place, and its old "
     "bytes could not be kept to put back should that fail, so it was not touched."},
    {"OldBytesNotPutBack", inPlace(ENOSPC, false, EIO, false),
     "Could not save LinText.txt: No space left on device. Its old bytes could not be put back "
     "(Input/output error): it holds part of the new ones."},
    {"LeftEmpty", inPlace(ENOSPC, false, 0, true),
     "Could not save LinText.txt: No space left on device. It was made, and is left empty, as "
     "its folder lets no name be removed."},
};

INSTANTIATE_TEST_SUITE_P(Table, SaveFailureLineTest, ::testing::ValuesIn(saveLines),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
