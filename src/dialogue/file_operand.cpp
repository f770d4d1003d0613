#include "corvale/dialogue/file_operand.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/save/text_file.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"

#include <cerrno>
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
    TextFile file;
    if (!toStandardOutput) {
        if (const SaveOutcome prepared = file.prepareSave(operand.output); !prepared.ok()) {
            return failed(errors, operand.output, saveFailureReason(prepared));
        }
    }
    LoadOutcome loaded;
    if (operand.input == "-") {
        loaded = file.loadStream(STDIN_FILENO);
    } else if (const Outcome<OpenedFile> opened = openRegularFile(operand.input); opened.ok()) {
        loaded = file.load(opened.value());
    } else {
        return failed(errors, operand.input, whyNameDoesNotOpen(operand.input));
    }
    if (!loaded.ok()) {
        return failed(errors, operand.input, loadFailureReason(loaded));
    }
    if (!file.rewrite(convertLineEnds)) {
        return failed(errors, operand.output, std::system_category().message(ENOSPC));
    }
    if (toStandardOutput) {
        const std::span<std::byte> bytes = file.bytes();
        if (const int error = writeFully(STDOUT_FILENO, bytes.data(), bytes.size()); error != 0) {
            errors << "corvale-txt: write error: " << std::system_category().message(error)
                   << endLine;
            return 1;
        }
        return 0;
    }
    if (const SaveOutcome saved = file.save(operand.output); !saved.ok()) {
        return failed(errors, operand.output, saveFailureReason(saved));
    }
    return 0;
}

}  // namespace corvale
