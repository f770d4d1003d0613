/*
 * Holds the whole content of a file in memory between reading it and writing it back. The calls go
 * `prepareSave`, `load`, `save`: the first sets up `output`, from which `load` then takes its
 * buffer, and `save` commits through it. Without `prepareSave` the buffer comes from
 * `ByteBuffer::allocate` and `save` sets up the replacement itself. `count` says how much of
 * `data` is valid, and a load that fails leaves it at 0.
 */
#include "text_file.h"

#include "file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <ostream>
#include <sys/stat.h>
#include <system_error>

namespace corvale {

namespace {

std::string systemReason(int error)
{
    return std::system_category().message(error);
}

constexpr const char* noLongerOpens = "it can no longer be opened as a regular file";

Failure loadFailure(const std::string& name, const std::string& reason)
{
    return "Could not load " + name + ": " + reason + ". Nothing was written.";
}

Failure saveFailure(const std::string& name, const SaveOutcome& outcome)
{
    std::string line =
        "Could not save " + name + ": " +
        (outcome.notRegularFile ? "Not a regular file" : systemReason(outcome.error)) + ".";
    if (!outcome.leftBehind.empty()) {
        line += " The temporary file " + outcome.leftBehind +
                " beside it could not be removed: " + systemReason(outcome.removalError) + ".";
    }
    return line;
}

}  // namespace

Failure TextFile::fileSize(const OpenedFile& opened)
{
    // 2147483647 bytes still pass and one more does not, so the cast below cannot overflow.
    if (opened.status.st_size > std::numeric_limits<std::int32_t>::max()) {
        return loadFailure(opened.name, "files of 2 GiB or more are too large to convert");
    }
    count = static_cast<std::int32_t>(opened.status.st_size);
    return std::nullopt;
}

Failure TextFile::load(const std::string& name)
{
    std::optional<OpenedFile> opened = openRegularFile(name);
    if (!opened) {
        data = ByteBuffer();
        count = 0;
        return loadFailure(name, noLongerOpens);
    }
    return load(*opened);
}

Failure TextFile::load(const OpenedFile& opened)
{
    data = ByteBuffer();
    count = 0;
    const std::string& name = opened.name;
    if (Failure failure = fileSize(opened)) {
        return failure;
    }
    const auto expected = static_cast<std::size_t>(count);
    // `fileSize` has set the count, but no byte is there yet; it goes back to 0 so that a failure
    // below leaves the content empty.
    count = 0;
    std::optional<ByteBuffer> buffer =
        output ? output->allocate(expected) : ByteBuffer::allocate(expected);
    if (!buffer) {
        return loadFailure(name, "there is not enough memory to hold it");
    }
    const ssize_t got = readFully(opened.file.get(), buffer->data(), expected);
    if (got < 0) {
        return loadFailure(name, "reading failed (" + systemReason(errno) + ")");
    }
    // One byte more than the size measured means the file grew, or reports no true size.
    std::byte beyond{};
    const ssize_t extra = readFully(opened.file.get(), &beyond, 1);
    if (extra < 0) {
        return loadFailure(name, "reading failed (" + systemReason(errno) + ")");
    }
    // With 100 bytes expected, 99 read means that the file shrank, and 100 with one beyond means
    // that it grew.
    if (static_cast<std::size_t>(got) != expected || extra != 0) {
        return loadFailure(name, "it changed while it was being read");
    }
    data = std::move(*buffer);
    count = static_cast<std::int32_t>(expected);
    return std::nullopt;
}

Failure TextFile::prepareSave(const std::string& name)
{
    output.emplace(name);
    if (const SaveOutcome outcome = output->prepare(); !outcome.ok()) {
        output.reset();
        return saveFailure(name, outcome);
    }
    return std::nullopt;
}

Failure TextFile::save(const std::string& name)
{
    if (!output || output->target() != name) {
        output.emplace(name);
    }
    const SaveOutcome outcome = output->commit(data, bytes().size());
    // Let go on failure as well, so a further save starts with a new replacement; `data` and
    // `count` are cleared here only after success.
    output.reset();
    if (!outcome.ok()) {
        return saveFailure(name, outcome);
    }
    // The bytes may now be the saved file's own memory: they are let go, not kept over it.
    data = ByteBuffer();
    count = 0;
    return std::nullopt;
}

std::span<std::byte> TextFile::bytes() noexcept
{
    return {data.data(), std::min(static_cast<std::size_t>(count), data.size())};
}

void TextFile::shrinkTo(std::int32_t newCount) noexcept
{
    // A count that is negative or not below the present one is ignored, so the valid range cannot
    // grow over bytes that were not read.
    if (newCount >= 0 && newCount < count) {
        count = newCount;
    }
}

}  // namespace corvale
