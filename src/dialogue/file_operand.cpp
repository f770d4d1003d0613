#include "corvale/dialogue/file_operand.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/save/text_loading.h"
#include "corvale/system/file_descriptor.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"
#include "dialogue/text_as_utf8.h"

#include <optional>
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

// Says where the bytes of `file`, named `name`, look binary, as they are converted all the same.
void warnIfBinary(const TextFile& file, const std::string& name, TextOutput& errors)
{
    const std::span<const std::byte> bytes(file.buffer().data(),
                                           static_cast<std::size_t>(file.size()));
    if (const TextContent content = contentOf(bytes);
        content.firstNul >= 0 && content.hasCarriageReturn()) {
        errors << describeBinary(name, content.firstNul) << endLine;
    }
}

// Converts the loaded bytes and writes them to standard output.
int convertToStandardOutput(TextFile& file, const FileOperand& operand, TextOutput& errors)
{
    warnIfBinary(file, operand.input, errors);
    if (const Outcome<void> rewritten = file.rewrite(convertLineEnds); !rewritten.ok()) {
        return failed(errors, operand.output, std::system_category().message(rewritten.error()));
    }
    if (operand.utf8) {
        Outcome<TextFile, Utf8Problem> written = asUtf8Text(file);
        if (!written.ok()) {
            return failed(errors, operand.input, utf8FailureReason(written.problem()));
        }
        file = std::move(written.value());
    }
    if (const Outcome<void> written = writeFully(STDOUT_FILENO, file.bytes()); !written.ok()) {
        errors << "corvale-txt: write error: " << std::system_category().message(written.error())
               << endLine;
        return 1;
    }
    return 0;
}

}  // namespace

int convertFileOperand(const FileOperand& operand, TextOutput& errors)
{
    const bool fromStandardInput = operand.input == "-";
    std::optional<OpenedFile> opened;
    if (!fromStandardInput) {
        Outcome<OpenedFile> found = openRegularFile(operand.input);
        if (!found.ok()) {
            return failed(errors, operand.input,
                          whyNameDoesNotOpen(operand.input, found.problem()));
        }
        if (const Outcome<void, LoadProblem> loadable = checkLoadable(found.value());
            !loadable.ok()) {
            return failed(errors, operand.input, loadFailureReason(loadable.problem()));
        }
        opened.emplace(std::move(found.value()));
    }
    if (operand.output == "-") {
        LoadOutcome loaded = fromStandardInput ? loadStream(STDIN_FILENO) : load(*opened);
        if (!loaded.ok()) {
            return failed(errors, operand.input, loadFailureReason(loaded.problem()));
        }
        return convertToStandardOutput(loaded.value(), operand, errors);
    }
    // The save begins before the input is read, so that a refusal comes before the input is used.
    const std::size_t size = opened ? static_cast<std::size_t>(opened->status.st_size) : 0;
    Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(operand.output, size);
    if (!begun.ok()) {
        return begun.problem().kind == SaveProblem::Kind::noBuffer
                   ? failed(errors, operand.input, loadFailureReason({LoadProblem::Kind::noMemory}))
                   : failed(errors, operand.output, saveFailureReason(begun.problem()));
    }
    SaveInProgress& output = begun.value();
    if (fromStandardInput) {
        LoadOutcome streamed = loadStream(STDIN_FILENO);
        if (!streamed.ok()) {
            return failed(errors, operand.input, loadFailureReason(streamed.problem()));
        }
        output.holdInstead(std::move(streamed.value()));
    } else if (const Outcome<void, LoadProblem> loaded = load(*opened, output); !loaded.ok()) {
        return failed(errors, operand.input, loadFailureReason(loaded.problem()));
    }
    warnIfBinary(output.file(), operand.input, errors);
    if (const Outcome<void> rewritten = opened ? rewriteLoaded(*opened, output, convertLineEnds)
                                               : output.file().rewrite(convertLineEnds);
        !rewritten.ok()) {
        return failed(errors, operand.output, std::system_category().message(rewritten.error()));
    }
    if (operand.utf8) {
        Outcome<TextFile, Utf8Problem> written = asUtf8Text(output.file());
        if (!written.ok()) {
            return failed(errors, operand.input, utf8FailureReason(written.problem()));
        }
        output.holdInstead(std::move(written.value()));
    }
    if (const SaveOutcome saved = output.commit(); !saved.ok()) {
        return failed(errors, operand.output, saveFailureReason(saved.problem()));
    }
    if (const std::optional<LeftBehind>& left = output.leftBehind()) {
        errors << describeLeftBehind(operand.output, *left) << endLine;
    }
    return 0;
}

}  // namespace corvale
