#include "corvale/save/text_file.h"

#include "corvale/system/file_descriptor.h"
#include "save/bus_error_guard.h"
#include "save/file_replacement.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

TextFile::TextFile() = default;
TextFile::TextFile(TextFile&&) noexcept = default;
TextFile& TextFile::operator=(TextFile&&) noexcept = default;
TextFile::~TextFile() = default;

LoadOutcome TextFile::fileSize(const OpenedFile& opened)
{
    if (opened.status.st_size > std::numeric_limits<std::int32_t>::max()) {
        return {LoadOutcome::Problem::tooLarge};
    }
    count = static_cast<std::int32_t>(opened.status.st_size);
    return {};
}

LoadOutcome TextFile::load(const std::string& name)
{
    const Outcome<OpenedFile> opened = openRegularFile(name);
    if (!opened.ok()) {
        data = ByteBuffer();
        count = 0;
        return {LoadOutcome::Problem::noLongerOpens, opened.error()};
    }
    return load(opened.value());
}

LoadOutcome TextFile::load(const OpenedFile& opened)
{
    data = ByteBuffer();
    count = 0;
    if (const LoadOutcome measured = fileSize(opened); !measured.ok()) {
        return measured;
    }
    const auto expected = static_cast<std::size_t>(count);
    count = 0;
    std::optional<ByteBuffer> buffer =
        output ? output->allocate(expected) : ByteBuffer::allocate(expected);
    if (!buffer) {
        return {LoadOutcome::Problem::noMemory};
    }
    std::size_t got = 0;
    int error = readFully(opened.file.get(), {buffer->data(), expected}, got);
    if (error == EFAULT && buffer->file() >= 0) {
        // The mapped file could not take the bytes (a copy-on-write file system short of room):
        // they are held in memory and written out as a small file's are.
        buffer = ByteBuffer::allocate(expected);
        if (!buffer) {
            return {LoadOutcome::Problem::noMemory};
        }
        error = ::lseek(opened.file.get(), 0, SEEK_SET) < 0
                    ? errno
                    : readFully(opened.file.get(), {buffer->data(), expected}, got);
    }
    // One byte more than the size measured means the file grew, or reports no true size.
    std::byte beyond{};
    std::size_t extra = 0;
    if (error == 0 && got == expected) {
        error = readFully(opened.file.get(), {&beyond, 1}, extra);
    }
    if (error != 0) {
        return {LoadOutcome::Problem::readFailed, error};
    }
    if (got != expected || extra != 0) {
        return {LoadOutcome::Problem::changedWhileRead};
    }
    data = std::move(*buffer);
    count = static_cast<std::int32_t>(expected);
    return {};
}

LoadOutcome TextFile::loadStream(int descriptor)
{
    data = ByteBuffer();
    count = 0;
    constexpr std::size_t step = std::size_t{1} << 16;
    constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    std::string read;
    try {
        while (true) {
            const std::size_t had = read.size();
            read.resize(had + step);
            std::size_t got = 0;
            if (const int error = readFully(
                    descriptor, {reinterpret_cast<std::byte*>(read.data()) + had, step}, got);
                error != 0) {
                return {LoadOutcome::Problem::readFailed, error};
            }
            read.resize(had + got);
            if (read.size() > largest) {
                return {LoadOutcome::Problem::tooLarge};
            }
            if (got < step) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return {LoadOutcome::Problem::noMemory};
    }
    std::optional<ByteBuffer> buffer = ByteBuffer::allocate(read.size());
    if (!buffer) {
        return {LoadOutcome::Problem::noMemory};
    }
    std::copy(read.begin(), read.end(), reinterpret_cast<char*>(buffer->data()));
    data = std::move(*buffer);
    count = static_cast<std::int32_t>(read.size());
    return {};
}

SaveOutcome TextFile::prepareSave(const std::string& name)
{
    output = std::make_unique<FileReplacement>(name);
    SaveOutcome outcome = output->prepare();
    if (!outcome.ok()) {
        output.reset();
    }
    return outcome;
}

SaveOutcome TextFile::save(const std::string& name)
{
    if (!output || output->target() != name) {
        output = std::make_unique<FileReplacement>(name);
    }
    SaveOutcome outcome = output->commit(data, bytes().size());
    output.reset();
    if (outcome.ok()) {
        // The bytes may now be the saved file's own memory: they are let go, not kept over it.
        data = ByteBuffer();
        count = 0;
    }
    return outcome;
}

std::span<std::byte> TextFile::bytes() noexcept
{
    return {data.data(), std::min(static_cast<std::size_t>(count), data.size())};
}

bool TextFile::rewrite(ByteRewrite rewriteBytes) noexcept
{
    const std::span<std::byte> valid = bytes();
    const std::optional<std::size_t> newCount =
        data.file() >= 0 ? rewriteGuarded(valid, rewriteBytes) : rewriteBytes(valid);
    if (!newCount) {
        return false;
    }
    count = static_cast<std::int32_t>(std::min(*newCount, valid.size()));
    return true;
}

}  // namespace corvale
