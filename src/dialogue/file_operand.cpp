/*
 * Converts one input to one output, either of which may be "-" for standard input or output, and
 * returns 0 on success or 1 after one error line. The input is opened first, then the output is
 * chosen: blocks go straight to standard output, or into a save that is committed only once the
 * whole input has been converted. Both ways share the same input descriptor and the same binary
 * warning, and their failures go through the helpers that word the line and give the status.
 */
#include "corvale/dialogue/file_operand.h"

#include "corvale/save/save_in_progress.h"
#include "corvale/system/file_descriptor.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"
#include "dialogue/shown_name.h"
#include "dialogue/streamed_conversion.h"

#include <optional>
#include <unistd.h>

namespace corvale {

namespace {

// One line in the GNU form, without the full stop of the dialogue's lines.
int failed(TextOutput& errors, const std::string& name, std::string reason)
{
    if (reason.ends_with('.')) {
        reason.pop_back();
    }
    errors << "corvale-txt: " << name << ": " << reason << endLine;
    return 1;
}

// Why a streamed conversion of `operand` stopped, in one line on `errors`: the input named where
// reading it failed, else the output where writing it did (to standard output, or to the save).
int streamFailed(TextOutput& errors, const FileOperand& operand, const StreamProblem& problem,
                 bool onATerminal, bool toSave = false)
{
    // Any kind but a failed write is put down to the input, so only write failures need `toSave`
    // to tell which output to name.
    if (problem.kind != StreamProblem::Kind::writeFailed) {
        return failed(errors, shownName(operand.input, onATerminal), streamFailureReason(problem));
    }
    if (!toSave) {
        errors << "corvale-txt: write error: " << streamFailureReason(problem) << endLine;
        return 1;
    }
    return failed(errors, shownName(operand.output, onATerminal),
                  saveFailureReason(problem.written));
}

}  // namespace

int convertFileOperand(const FileOperand& operand, TextOutput& errors, bool errorsOnATerminal)
{
    // Stays empty for "-", and otherwise must live until the conversion ends, since `input` below
    // is only the descriptor it holds. A file really named "-" can be given as "./-".
    std::optional<OpenedFile> opened;
    if (operand.input != "-") {
        Outcome<OpenedFile> found = openRegularFile(operand.input);
        if (!found.ok()) {
            return failed(errors, shownName(operand.input, errorsOnATerminal),
                          whyNameDoesNotOpen(operand.input, found.problem()));
        }
        opened.emplace(std::move(found.value()));
    }
    const int input = opened ? opened->file.get() : STDIN_FILENO;
    // Only prints a line: the status still depends on the conversion and the save, so an input
    // warned about can end with 0.
    const auto warn = [&errors, &operand, errorsOnATerminal](std::size_t nul) {
        errors << describeBinary(operand.input, static_cast<std::ptrdiff_t>(nul), errorsOnATerminal)
               << endLine;
    };
    // No save stands behind standard output: blocks written before a failure have already gone
    // out, and only the status and the error line tell that they are incomplete.
    if (operand.output == "-") {
        const Outcome<std::size_t, StreamProblem> converted = convertStreamed(
            input, operand.utf8,
            [](std::span<const std::byte> block) -> Outcome<void, SaveProblem> {
                return writeFully(STDOUT_FILENO, block);
            },
            warn);
        return converted.ok()
                   ? 0
                   : streamFailed(errors, operand, converted.problem(), errorsOnATerminal);
    }
    // The save begins before the input is read, so that a refusal comes before the input is used.
    Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(operand.output);
    // Having no buffer is no fault of the output's name, so it is reported against the input, in
    // the words of a failed load.
    if (!begun.ok()) {
        return begun.problem().kind == SaveProblem::Kind::noBuffer
                   ? failed(errors, shownName(operand.input, errorsOnATerminal),
                            loadFailureReason({LoadProblem::Kind::noMemory}))
                   : failed(errors, shownName(operand.output, errorsOnATerminal),
                            saveFailureReason(begun.problem()));
    }
    SaveInProgress& output = begun.value();
    const Outcome<std::size_t, StreamProblem> converted = convertStreamed(
        input, operand.utf8,
        [&output](std::span<const std::byte> block) { return output.write(block); }, warn);
    // Returning before the commit keeps a partly converted text from being committed as the
    // output.
    if (!converted.ok()) {
        return streamFailed(errors, operand, converted.problem(), errorsOnATerminal, true);
    }
    const Outcome<SaveMade, SaveProblem> saved = output.commit();
    if (!saved.ok()) {
        return failed(errors, shownName(operand.output, errorsOnATerminal),
                      saveFailureReason(saved.problem()));
    }
    // The save has been made by now, so something left behind is told on `errors` but the status
    // stays 0.
    if (const std::optional<LeftBehind>& left = saved.value().leftBehind) {
        errors << describeLeftBehind(shownName(operand.output, errorsOnATerminal), *left)
               << endLine;
    }
    return 0;
}

}  // namespace corvale
