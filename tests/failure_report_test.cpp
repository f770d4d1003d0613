/*
 * Pins down, word for word, the sentences the dialogue shows when input cannot be read, a file
 * cannot be loaded or a save fails. Three tables pair a problem with its expected text, and one
 * parameterised test per table passes the problem to the function under test and compares the
 * whole string. The save table builds its compound problems with small helpers that start from a
 * system error and then set further fields. Part of the expected wording is the system's own
 * message for an errno value, so the comparisons also depend on the C library's English messages.
 */
#include "dialogue/failure_report.h"

#include "test_support.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

struct ReadReason {
    const char* name;
    int error;
    std::string reason;
};

class ReadFailureReasonTest : public ::testing::TestWithParam<ReadReason> {};

TEST_P(ReadFailureReasonTest, SaysWhyTheInputCannotBeRead)
{
    EXPECT_EQ(readFailureReason(SystemError{GetParam().error}), GetParam().reason);
}

// ENOMEM gets wording of its own, while EISDIR shows the system's message unchanged.
const ReadReason readReasons[] = {
    {"NoMemory", ENOMEM, "there is not enough memory to hold what was typed"},
    {"IsADirectory", EISDIR, "Is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadFailureReasonTest, ::testing::ValuesIn(readReasons),
                         test_support::rowName);

struct LoadLine {
    const char* name;
    // Kind decides the sentence; an errno value is given just for readFailed, where EIO appears in
    // brackets as "Input/output error".
    LoadProblem problem;
    std::string line;
};

class LoadFailureLineTest : public ::testing::TestWithParam<LoadLine> {};

TEST_P(LoadFailureLineTest, SaysWhyAndThatNothingWasWritten)
{
    EXPECT_EQ(describeLoadFailure("notes.txt", GetParam().problem), GetParam().line);
}

const LoadLine loadLines[] = {
    {"TooLarge",
     {LoadProblem::Kind::tooLarge},
     "Could not load notes.txt: files of 2 GiB or more are too large to convert. Nothing was "
     "written."},
    {"NoMemory",
     {LoadProblem::Kind::noMemory},
     "Could not load notes.txt: there is not enough memory to hold it. Nothing was written."},
    {"ReadFailed",
     {LoadProblem::Kind::readFailed, EIO},
     "Could not load notes.txt: reading failed (Input/output error). Nothing was written."},
    {"Changed",
     {LoadProblem::Kind::changedWhileRead},
     "Could not load notes.txt: it changed while it was being read. Nothing was written."},
};

INSTANTIATE_TEST_SUITE_P(Table, LoadFailureLineTest, ::testing::ValuesIn(loadLines),
                         test_support::rowName);

struct SaveLine {
    const char* name;
    SaveProblem problem;
    std::string line;
};

class SaveFailureLineTest : public ::testing::TestWithParam<SaveLine> {};

TEST_P(SaveFailureLineTest, SaysWhyAndWhatWasLeftBehind)
{
    EXPECT_EQ(describeSaveFailure("LinText.txt", GetParam().problem), GetParam().line);
}

// Two errors are kept apart: `error` is why the save failed and `removalError` why the temporary
// file stayed. With EFBIG and EPERM the line says "File too large" first and "Operation not
// permitted" last.
SaveProblem leftBehind(int error, std::string name, int removalError)
{
    SaveProblem problem = SystemError{error};
    problem.leftBehind = std::move(name);
    problem.removalError = removalError;
    return problem;
}

// A `restoreError` of 0 means no failed put-back is reported, as in the rows that set `notKept` or
// `leftEmpty` instead.
SaveProblem inPlace(int error, bool notKept, int restoreError, bool leftEmpty)
{
    SaveProblem problem = SystemError{error};
    problem.oldBytesNotKept = notKept;
    problem.restoreError = restoreError;
    problem.leftEmpty = leftEmpty;
    return problem;
}

// Differs from `inPlace` with the same two errors by one flag, which turns "it holds part of the
// new ones" into "it may hold part of the new ones".
SaveProblem putBackUnchecked(int error, int restoreError)
{
    SaveProblem problem = inPlace(error, false, restoreError, false);
    problem.restoreUnchecked = true;
    return problem;
}

// A bare SystemError converts to a SaveProblem with no extra fields set, so its row expects the
// reason alone, with no sentence about what was left behind.
const SaveLine saveLines[] = {
    {"SystemError", SystemError{ENOSPC}, "Could not save LinText.txt: No space left on device."},
    {"NotARegularFile", SaveProblem::notRegularFile(),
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
    {"OldBytesMayNotBeBack", putBackUnchecked(ENOSPC, EIO),
     "Could not save LinText.txt: No space left on device. Its old bytes could not be put back "
     "(Input/output error), nor could it be read to tell what it holds: it may hold part of the "
     "new ones."},
    {"TemporaryFolderFull", SaveProblem::temporaryFolderFailed(SystemError{ENOSPC}, "/tmp"),
     "Could not save LinText.txt: No space left on device in the temporary folder /tmp, which "
     "holds the converted bytes until they are saved. Nothing was written."},
    {"LeftEmpty", inPlace(ENOSPC, false, 0, true),
     "Could not save LinText.txt: No space left on device. It was made, and is left empty, as "
     "its folder lets no name be removed."},
};

INSTANTIATE_TEST_SUITE_P(Table, SaveFailureLineTest, ::testing::ValuesIn(saveLines),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
