#include "dialogue/failure_report.h"

#include <system_error>

namespace corvale {

namespace {

std::string systemReason(int error)
{
    return std::system_category().message(error);
}

std::string loadReason(const LoadOutcome& outcome)
{
    switch (outcome.problem) {
    case LoadOutcome::Problem::none:
        break;
    case LoadOutcome::Problem::noLongerOpens:
        return "it can no longer be opened as a regular file";
    case LoadOutcome::Problem::tooLarge:
        return "files of 2 GiB or more are too large to convert";
    case LoadOutcome::Problem::noMemory:
        return "there is not enough memory to hold it";
    case LoadOutcome::Problem::readFailed:
        return "reading failed (" + systemReason(outcome.error) + ")";
    case LoadOutcome::Problem::changedWhileRead:
        return "it changed while it was being read";
    }
    return "it was loaded";
}

}  // namespace

std::string loadFailureReason(const LoadOutcome& outcome)
{
    return loadReason(outcome);
}

std::string describeLoadFailure(const std::string& name, const LoadOutcome& outcome)
{
    return "Could not load " + name + ": " + loadReason(outcome) + ". Nothing was written.";
}

std::string saveFailureReason(const SaveOutcome& outcome)
{
    std::string reason =
        (outcome.problem == SaveOutcome::Problem::notRegularFile ? "Not a regular file"
                                                                 : systemReason(outcome.error)) +
        ".";
    if (outcome.oldBytesNotKept) {
        reason += " It is written in place, and its old bytes could not be kept to put back "
                  "should that fail, so it was not touched.";
    }
    if (outcome.restoreError != 0) {
        reason += " Its old bytes could not be put back (" + systemReason(outcome.restoreError) +
                  "): it holds part of the new ones.";
    }
    if (outcome.leftEmpty) {
        reason += " It was made, and is left empty, as its folder lets no name be removed.";
    }
    if (!outcome.leftBehind.empty()) {
        reason += " The temporary file " + outcome.leftBehind +
                  " beside it could not be removed: " + systemReason(outcome.removalError) + ".";
    }
    return reason;
}

std::string describeSaveFailure(const std::string& name, const SaveOutcome& outcome)
{
    return "Could not save " + name + ": " + saveFailureReason(outcome);
}

}  // namespace corvale
