/*
 * Puts failures into words, turning error values and problem records into English text without
 * printing anything. The functions that give a reason return a fragment or sentences for a caller
 * to build into its own message, and those that describe a failure add the file's name around
 * them. A stream problem that concerns the input is first turned into a load problem, so that both
 * kinds of reading share one wording. Error numbers with no wording of their own go through
 * systemReason.
 */
#include "dialogue/failure_report.h"

#include "dialogue/shown_name.h"

#include <cerrno>
#include <system_error>

namespace corvale {

namespace {

// The system's own text for an errno value, as "Is a directory", without a full stop; callers add
// their own punctuation.
std::string systemReason(int error)
{
    return std::system_category().message(error);
}

}  // namespace

std::string readFailureReason(SystemError failure)
{
    if (failure.error == ENOMEM) {
        return "there is not enough memory to hold what was typed";
    }
    return systemReason(failure.error);
}

std::string loadFailureReason(const LoadProblem& problem)
{
    // Each kind returns from its case, and there is no default, so a compiler that checks switches
    // over enumerations can point out a kind added later. The return after it serves a value
    // outside those listed.
    switch (problem.kind) {
    case LoadProblem::Kind::tooLarge:
        return "files of 2 GiB or more are too large to convert";
    case LoadProblem::Kind::noMemory:
        return "there is not enough memory to hold it";
    case LoadProblem::Kind::readFailed:
        return "reading failed (" + systemReason(problem.error) + ")";
    case LoadProblem::Kind::changedWhileRead:
        return "it changed while it was being read";
    }
    return "it could not be read";
}

LoadProblem loadProblemOf(const StreamProblem& problem) noexcept
{
    // Any kind but noMemory becomes a failed read carrying its error number, so call it only for a
    // problem of the input or of memory, as streamFailureReason does.
    return problem.kind == StreamProblem::Kind::noMemory
               ? LoadProblem{LoadProblem::Kind::noMemory}
               : LoadProblem{LoadProblem::Kind::readFailed, problem.error};
}

std::string streamFailureReason(const StreamProblem& problem)
{
    switch (problem.kind) {
    case StreamProblem::Kind::readFailed:
    case StreamProblem::Kind::noMemory:
        return loadFailureReason(loadProblemOf(problem));
    case StreamProblem::Kind::notUtf8:
        return utf8FailureReason(problem.utf8);
    // Leaves the switch for the system's reason below, with no words about loading, as the input
    // was not at fault.
    case StreamProblem::Kind::writeFailed:
        break;
    }
    return systemReason(problem.error);
}

std::string describeCommandForLargeFile(const std::string& name, bool onATerminal)
{
    std::string quoted = "'";
    for (const char letter : name) {
        // Inside single quotes the shell takes every byte as it is except the quote itself, so
        // each quote closes the string, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        quoted += letter == '\'' ? std::string("'\\''") : std::string(1, letter);
    }
    quoted += "'";
    // The form shown on a terminal is read back by the shell as the name too.
    if (const std::string shown = shownOnTerminal(name); onATerminal && shown != name) {
        quoted = shown;
    }
    // The -- ends the options, so that a name starting with a dash, as -old.txt, is read as a
    // file.
    return "corvale-txt: files of 2 GiB or more convert as a file operand, of any size: "
           "corvale-txt -- " +
           quoted;
}

std::string describeLoadFailure(const std::string& name, const LoadProblem& problem)
{
    // Adds the full stop itself, since loadFailureReason returns a fragment without one.
    return "Could not load " + name + ": " + loadFailureReason(problem) + ". Nothing was written.";
}

std::string saveFailureReason(const SaveProblem& problem)
{
    // Returns at once, since the sentences below tell what became of the target, and here nothing
    // was written.
    if (problem.kind == SaveProblem::Kind::temporaryFolderFailed) {
        return systemReason(problem.error) + " in the temporary folder " + problem.temporaryFolder +
               ", which holds the converted bytes until they are saved. Nothing was written.";
    }
    // The first sentence, always there and ended by its full stop. Each sentence added below
    // starts with a blank, so any of them can follow or be absent.
    std::string reason =
        (problem.kind == SaveProblem::Kind::notRegularFile ? "Not a regular file"
                                                           : systemReason(problem.error)) +
        ".";
    if (problem.oldBytesNotKept) {
        reason += " It is written in place, and its old bytes could not be kept to put back "
                  "should that fail, so it was not touched.";
    }
    // A restoreError of 0 means there is no failed restore to tell of. Where there is one,
    // restoreUnchecked decides between "may hold" and "holds" part of the new bytes, so the
    // message claims no more than is known.
    if (problem.restoreError != 0 && problem.restoreUnchecked) {
        reason += " Its old bytes could not be put back (" + systemReason(problem.restoreError) +
                  "), nor could it be read to tell what it holds: it may hold part of the new "
                  "ones.";
    } else if (problem.restoreError != 0) {
        reason += " Its old bytes could not be put back (" + systemReason(problem.restoreError) +
                  "): it holds part of the new ones.";
    }
    if (problem.leftEmpty) {
        reason += " It was made, and is left empty, as its folder lets no name be removed.";
    }
    // An empty name means no temporary file was left; otherwise its own removalError is given,
    // apart from the error of the save.
    if (!problem.leftBehind.empty()) {
        reason += " The temporary file " + problem.leftBehind +
                  " beside it could not be removed: " + systemReason(problem.removalError) + ".";
    }
    return reason;
}

std::string describeSaveFailure(const std::string& name, const SaveProblem& problem)
{
    // No full stop is added here: saveFailureReason already returns whole sentences.
    return "Could not save " + name + ": " + saveFailureReason(problem);
}

std::string utf8FailureReason(const Utf8Problem& problem)
{
    // The offset is given for EILSEQ alone, the one case whose words speak of a place in the text.
    if (problem.error == EILSEQ) {
        return "its text is not valid in its form at offset " + std::to_string(problem.offset) +
               ", so it cannot be written as UTF-8";
    }
    if (problem.error == EINVAL) {
        return "the C library cannot convert its form to UTF-8 here";
    }
    return systemReason(problem.error);
}

std::string describeBinary(const std::string& name, std::ptrdiff_t offset, bool onATerminal)
{
    // The name goes through quotedName, which is told whether the line is for a terminal.
    return "corvale-txt: " + quotedName(name, onATerminal) +
           " looks like a binary file (a NUL byte at offset " + std::to_string(offset) +
           "); its CR bytes were converted all the same";
}

std::string describeLeftBehind(const std::string& target, const LeftBehind& left)
{
    return "corvale-txt: the temporary file " + left.name + " beside " + target +
           " could not be removed: " + systemReason(left.error);
}

}  // namespace corvale
