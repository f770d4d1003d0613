#include "corvale/dialogue/file_operand.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/save/pending_save.h"
#include "corvale/save/text_loading.h"
#include "corvale/system/file_descriptor.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"

#include <system_error>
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

}  // namespace

int convertFileOperand(const FileOperand& operand, TextOutput& errors)
{
    const bool toStandardOutput = operand.output == "-";
    PendingSave output(operand.output);
    if (!toStandardOutput) {
        if (const SaveOutcome prepared = output.prepare(); !prepared.ok()) {
            return failed(errors, operand.output, saveFailureReason(prepared.problem()));
        }
    }
    LoadOutcome loaded = LoadProblem{};
    if (operand.input == "-") {
        loaded = loadStream(STDIN_FILENO);
    } else if (const Outcome<OpenedFile> opened = openRegularFile(operand.input); opened.ok()) {
        loaded = load(opened.value(), output);
    } else {
        return failed(errors, operand.input, whyNameDoesNotOpen(operand.input, opened.problem()));
    }
    if (!loaded.ok()) {
        return failed(errors, operand.input, loadFailureReason(loaded.problem()));
    }
    TextFile& file = loaded.value();
    if (const Outcome<void> rewritten = file.rewrite(convertLineEnds); !rewritten.ok()) {
        return failed(errors, operand.output, std::system_category().message(rewritten.error()));
    }
    if (toStandardOutput) {
        if (const Outcome<void> written = writeFully(STDOUT_FILENO, file.bytes()); !written.ok()) {
            errors << "corvale-txt: write error: "
                   << std::system_category().message(written.error()) << endLine;
            return 1;
        }
        return 0;
    }
    if (const SaveOutcome saved = output.save(file); !saved.ok()) {
        return failed(errors, operand.output, saveFailureReason(saved.problem()));
    }
    if (const std::optional<LeftBehind>& left = output.leftBehind()) {
        errors << describeLeftBehind(operand.output, *left) << endLine;
    }
    return 0;
}

}  // namespace corvale
