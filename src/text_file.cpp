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

// Opens a regular file for reading, following symbolic links. Non-blocking, so that a named
// pipe or a device is turned down at once instead of waiting for a writer.
std::optional<FileDescriptor> openRegularFile(const std::string& name, struct stat& status)
{
    if (name.find('\0') != std::string::npos) {
        errno = ENOENT;
        return std::nullopt;
    }
    FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) {
        return std::nullopt;
    }
    if (::fstat(file.get(), &status) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    return file;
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

std::optional<std::string> TextFile::askFileName(Console& console)
{
    std::ostream& out = console.out();
    while (true) {
        out << "Please type name of file to load." << std::endl;
        out << "NOTE:Please include the extension!" << std::endl;
        out << "Filename: ";
        std::optional<std::string> word = console.readWord();
        if (!word) {
            return std::nullopt;
        }
        struct stat status {};
        if (openRegularFile(*word, status)) {
            return word;
        }
        std::string line = *word + console.restOfLine();
        line.erase(std::find_if_not(line.rbegin(), line.rend(), isWhitespace).base(), line.end());
        if (line != *word && openRegularFile(line, status)) {
            console.dropLine();
            return line;
        }
        out << "There was a problem opening the file you specified!" << std::endl;
        out << "Please check your spelling and try again!" << std::endl;
    }
}

Failure TextFile::fileSize(const std::string& name)
{
    struct stat status {};
    if (!openRegularFile(name, status)) {
        return loadFailure(name, noLongerOpens);
    }
    if (status.st_size > std::numeric_limits<std::int32_t>::max()) {
        return loadFailure(name, "files of 2 GiB or more are too large to convert");
    }
    count = static_cast<std::int32_t>(status.st_size);
    return std::nullopt;
}

Failure TextFile::load(const std::string& name)
{
    data = ByteBuffer();
    count = 0;
    if (Failure failure = fileSize(name)) {
        return failure;
    }
    const auto expected = static_cast<std::size_t>(count);
    count = 0;

    struct stat status {};
    std::optional<FileDescriptor> file = openRegularFile(name, status);
    if (!file) {
        return loadFailure(name, noLongerOpens);
    }
    std::optional<ByteBuffer> buffer =
        output ? output->allocate(expected) : ByteBuffer::allocate(expected);
    if (!buffer) {
        return loadFailure(name, "there is not enough memory to hold it");
    }
    const ssize_t got = readFully(file->get(), buffer->data(), expected);
    if (got < 0) {
        return loadFailure(name, "reading failed (" + systemReason(errno) + ")");
    }
    // One byte more than the size measured means the file grew, or reports no true size.
    std::byte beyond{};
    const ssize_t extra = readFully(file->get(), &beyond, 1);
    if (extra < 0) {
        return loadFailure(name, "reading failed (" + systemReason(errno) + ")");
    }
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
    if (newCount >= 0 && newCount < count) {
        count = newCount;
    }
}

}  // namespace corvale
