#include "corvale/save/text_loading.h"

#include "corvale/system/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <unistd.h>

namespace corvale {

namespace {

// The most bytes a signed 32-bit count can number.
constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

}  // namespace

LoadOutcome load(const std::string& name, PendingSave& save)
{
    const Outcome<OpenedFile> opened = openRegularFile(name);
    if (!opened.ok()) {
        return LoadProblem{LoadProblem::Kind::noLongerOpens, opened.error()};
    }
    return load(opened.value(), save);
}

LoadOutcome load(const OpenedFile& opened, PendingSave& save)
{
    if (opened.status.st_size > static_cast<off_t>(largest)) {
        return LoadProblem{LoadProblem::Kind::tooLarge};
    }
    const auto expected = static_cast<std::size_t>(opened.status.st_size);
    const int file = opened.file.get();
    Outcome<ByteBuffer> buffer = save.allocate(expected);
    if (!buffer.ok()) {
        return LoadProblem{LoadProblem::Kind::noMemory};
    }
    Outcome<std::size_t> got = readFully(file, {buffer.value().data(), expected});
    if (got.error() == EFAULT && buffer.value().file() >= 0) {
        // The mapped file could not take the bytes (a copy-on-write file system short of room):
        // they are held in memory and written out as a small file's are.
        buffer = ByteBuffer::allocate(expected);
        if (!buffer.ok()) {
            return LoadProblem{LoadProblem::Kind::noMemory};
        }
        got = ::lseek(file, 0, SEEK_SET) < 0 ? Outcome<std::size_t>(SystemError{errno})
                                             : readFully(file, {buffer.value().data(), expected});
    }
    if (!got.ok()) {
        return LoadProblem{LoadProblem::Kind::readFailed, got.error()};
    }
    // One byte more than the size measured means the file grew, or reports no true size.
    std::byte beyond{};
    const Outcome<std::size_t> extra =
        got.value() == expected ? readFully(file, {&beyond, 1}) : std::size_t{0};
    if (!extra.ok()) {
        return LoadProblem{LoadProblem::Kind::readFailed, extra.error()};
    }
    if (got.value() != expected || extra.value() != 0) {
        return LoadProblem{LoadProblem::Kind::changedWhileRead};
    }
    return TextFile(std::move(buffer.value()), static_cast<std::int32_t>(expected));
}

LoadOutcome loadStream(int descriptor)
{
    // The buffer grows as the stream comes, twice as big each time, up to one byte past what may
    // be loaded.
    constexpr std::size_t firstSize = std::size_t{1} << 16;
    Outcome<ByteBuffer> allocated = ByteBuffer::allocate(firstSize);
    if (!allocated.ok()) {
        return LoadProblem{LoadProblem::Kind::noMemory};
    }
    ByteBuffer& buffer = allocated.value();
    std::size_t filled = 0;
    while (true) {
        const Outcome<std::size_t> got =
            readFully(descriptor, {buffer.data() + filled, buffer.size() - filled});
        if (!got.ok()) {
            return LoadProblem{LoadProblem::Kind::readFailed, got.error()};
        }
        filled += got.value();
        if (filled > largest) {
            return LoadProblem{LoadProblem::Kind::tooLarge};
        }
        if (filled < buffer.size()) {
            break;
        }
        if (!buffer.resize(std::min(buffer.size() * 2, largest + 1)).ok()) {
            return LoadProblem{LoadProblem::Kind::noMemory};
        }
    }
    return TextFile(std::move(buffer), static_cast<std::int32_t>(filled));
}

}  // namespace corvale
