#include "dialogue/file_conversion.h"

#include "corvale/conversion/line_end_stream.h"
#include "corvale/conversion/line_ends.h"
#include "corvale/system/file_descriptor.h"
#include "dialogue/failure_report.h"
#include "dialogue/streamed_conversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

namespace {

// Whether writing `bytes` as UTF-8 changes them: UTF-16 and UTF-32, and a UTF-8 mark.
bool isReencoded(std::span<const std::byte> bytes) noexcept
{
    constexpr std::array<std::byte, 3> mark{std::byte{0xEF}, std::byte{0xBB}, std::byte{0xBF}};
    return textUnitOf(bytes) != TextUnit::byte ||
           (bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin()));
}

// "12 CR LF, 1 lone CR": the line ends a conversion would change; "12 CR LF, 1 lone CR kept"
// where lone CRs are `lone` kept.
std::string lineEndsOf(const TextContent& content, LoneCarriageReturns lone)
{
    std::string said;
    if (content.crLfPairs > 0) {
        said = std::to_string(content.crLfPairs) + " CR LF";
    }
    if (content.loneCarriageReturns > 0) {
        said += (said.empty() ? "" : ", ") + std::to_string(content.loneCarriageReturns) +
                (content.loneCarriageReturns == 1 ? " lone CR" : " lone CRs") +
                (lone == LoneCarriageReturns::kept ? " kept" : "");
    }
    return said;
}

}  // namespace

std::string saveFailureInRun(const SaveProblem& problem)
{
    return problem.kind == SaveProblem::Kind::changed ? changedMeanwhile
                                                      : saveFailureReason(problem);
}

PreparedFile FileConversion::prepare(const WalkEntry& found, bool declaredText)
{
    textDeclared = declaredText;
    PreparedFile prepared;
    std::string& said = prepared.said;
    if (!block) {
        Outcome<ByteBuffer> allocated = ByteBuffer::allocate(streamBlock + mostCarried);
        if (!allocated.ok()) {
            said = loadFailureReason({LoadProblem::Kind::noMemory});
            return prepared;
        }
        block.emplace(std::move(allocated.value()));
    }
    std::optional<SaveInProgress>& save = prepared.save;
    std::optional<FileResult> result = convertOnce(found, save, said);
    if (!result) {
        // The first change came after the first block: the file is read again from its start,
        // now into the save.
        if (::lseek(found.file.get(), 0, SEEK_SET) != 0) {
            said = loadFailureReason({LoadProblem::Kind::readFailed, errno});
            result = FileResult::failed;
        } else {
            result = convertOnce(found, save, said);
        }
    }
    prepared.result = result.value_or(FileResult::failed);
    if (prepared.result != FileResult::converted) {
        save.reset();
    }
    return prepared;
}

// Reads the file `found` from its start a block at a time, once, and converts it into `save`
// where one is begun. Each block decides: a NUL makes it binary and nothing more is read; the
// first change begins the save, and where that is not in the first block, none is returned,
// for the file to be read again into the save. A file with no change is never saved.
std::optional<FileResult> FileConversion::convertOnce(const WalkEntry& found,
                                                      std::optional<SaveInProgress>& save,
                                                      std::string& said)
{
    const int file = found.file.get();
    std::byte* const buffer = block->data();
    ContentScan scan;
    BlockConversion conversion(run.utf8, loneCarriageReturns());
    // The first bytes, where a mark would be.
    std::array<std::byte, longestMark> start{};
    std::size_t startLength = 0;
    std::size_t carried = 0;
    // Where the file is as long as its status told when it was opened, its end is not looked
    // for: one that grew since is not what the walk found, and its save is refused at the commit.
    // A file whose status tells no length (0, as under /proc), or a false one, is read to its end.
    const auto told = static_cast<std::uint64_t>(std::max<off_t>(found.status.st_size, 0));
    std::uint64_t readSoFar = 0;
    for (bool atStart = true, last = false; !last; atStart = false) {
        const std::size_t enough =
            told > readSoFar
                ? static_cast<std::size_t>(std::min<std::uint64_t>(told - readSoFar, streamBlock))
                : streamBlock;
        const Outcome<std::size_t> got =
            readFully(file, std::span(buffer + carried, streamBlock), enough);
        if (!got.ok()) {
            said = loadFailureReason({LoadProblem::Kind::readFailed, got.error()});
            return FileResult::failed;
        }
        const bool toldLengthReached = told > readSoFar && got.value() == told - readSoFar;
        readSoFar += got.value();
        last = got.value() < streamBlock || toldLengthReached;
        const std::span<std::byte> piece(buffer + carried, got.value());
        if (atStart) {
            startLength = std::min(piece.size(), start.size());
            std::copy_n(piece.begin(), startLength, start.begin());
        }
        scan.add(piece, last);
        if (scan.content().firstNul >= 0 && !forced()) {
            return FileResult::binary;
        }
        if (!save && !run.check && changes(scan.content(), std::span(start.data(), startLength))) {
            Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(found, names);
            if (!begun.ok()) {
                said = saveFailureInRun(begun.problem());
                return FileResult::failed;
            }
            save.emplace(std::move(begun.value()));
            if (!atStart) {
                return std::nullopt;
            }
        }
        const Outcome<std::span<const std::byte>, StreamProblem> made =
            conversion.convert(std::span(buffer, carried + piece.size()), last);
        if (!made.ok()) {
            said = streamFailureReason(made.problem());
            return FileResult::failed;
        }
        if (save && !made.value().empty()) {
            if (const Outcome<void, SaveProblem> written = save->write(made.value());
                !written.ok()) {
                said = saveFailureReason(written.problem());
                return FileResult::failed;
            }
        }
        const std::size_t next = conversion.carried();
        std::memmove(buffer, buffer + carried + piece.size() - next, next);
        carried = next;
    }
    if (const std::optional<FileResult> decided =
            decide(scan.content(), std::span(start.data(), startLength), said)) {
        return decided;
    }
    return FileResult::converted;
}

bool FileConversion::changes(const TextContent& content, std::span<const std::byte> start) const
{
    // With -u, a text in UTF-16 or UTF-32, or with a UTF-8 mark, changes without a CR too.
    return content.changesWith(loneCarriageReturns()) || (run.utf8 && isReencoded(start));
}

// What comes of a file that holds `content` and starts with `start` without converting it:
// binary, needing no change, or with --check one that would change; none where it is to be
// converted, with `said` then what its conversion is to be called once made.
std::optional<FileResult> FileConversion::decide(const TextContent& content,
                                                 std::span<const std::byte> start,
                                                 std::string& said) const
{
    if (content.firstNul >= 0 && !forced()) {
        return FileResult::binary;
    }
    if (!changes(content, start)) {
        return FileResult::unchanged;
    }
    const bool reencoded = run.utf8 && isReencoded(start);
    if (run.check) {
        said = lineEndsOf(content, loneCarriageReturns());
        if (reencoded) {
            said += std::string(said.empty() ? "" : ", ") + "written as UTF-8";
        }
        return FileResult::wouldChange;
    }
    said = reencoded ? "converted, written as UTF-8" : "converted";
    return std::nullopt;
}

}  // namespace corvale
