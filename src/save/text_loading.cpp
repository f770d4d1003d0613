#include "corvale/save/text_loading.h"

#include "corvale/system/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>

namespace corvale {

namespace {

// Reads `file` from where it is into all of `into`, which is as long as the rest of the file was
// measured to be, and checks that the file has no more.
Outcome<void, LoadProblem> readWhole(int file, std::span<std::byte> into)
{
    const Outcome<std::size_t> got = readFully(file, into);
    if (!got.ok()) {
        return LoadProblem{LoadProblem::Kind::readFailed, got.error()};
    }
    // One byte more than the size measured means the file grew, or reports no true size.
    std::byte beyond{};
    const Outcome<std::size_t> extra =
        got.value() == into.size() ? readFully(file, {&beyond, 1}) : std::size_t{0};
    if (!extra.ok()) {
        return LoadProblem{LoadProblem::Kind::readFailed, extra.error()};
    }
    if (got.value() != into.size() || extra.value() != 0) {
        return LoadProblem{LoadProblem::Kind::changedWhileRead};
    }
    return {};
}

// A TextFile of `size` bytes in memory, not yet read.
LoadOutcome inMemory(std::size_t size)
{
    Outcome<ByteBuffer> buffer = ByteBuffer::allocate(size);
    if (!buffer.ok()) {
        return LoadProblem{LoadProblem::Kind::noMemory};
    }
    return TextFile(std::move(buffer.value()), static_cast<std::int32_t>(size));
}

}  // namespace

Outcome<void, LoadProblem> checkLoadable(const OpenedFile& opened) noexcept
{
    if (opened.status.st_size > static_cast<off_t>(largestTextFile)) {
        return LoadProblem{LoadProblem::Kind::tooLarge};
    }
    return {};
}

LoadOutcome load(const std::string& name)
{
    const Outcome<OpenedFile> opened = openRegularFile(name);
    if (!opened.ok()) {
        return LoadProblem{LoadProblem::Kind::noLongerOpens, opened.error()};
    }
    return load(opened.value());
}

LoadOutcome load(const OpenedFile& opened)
{
    if (const Outcome<void, LoadProblem> loadable = checkLoadable(opened); !loadable.ok()) {
        return loadable.problem();
    }
    LoadOutcome loaded = inMemory(static_cast<std::size_t>(opened.status.st_size));
    if (!loaded.ok()) {
        return loaded;
    }
    if (const Outcome<void, LoadProblem> read =
            readWhole(opened.file.get(), loaded.value().bytes());
        !read.ok()) {
        return read.problem();
    }
    return loaded;
}

Outcome<void, LoadProblem> load(const OpenedFile& opened, SaveInProgress& save)
{
    if (const Outcome<void, LoadProblem> loadable = checkLoadable(opened); !loadable.ok()) {
        return loadable;
    }
    const auto expected = static_cast<std::size_t>(opened.status.st_size);
    if (save.file().bytes().size() != expected) {
        return LoadProblem{LoadProblem::Kind::changedWhileRead};
    }
    Outcome<void, LoadProblem> read = readWhole(opened.file.get(), save.file().bytes());
    if (read.error() == EFAULT && save.file().buffer().file() >= 0) {
        // The mapped file could not take the bytes (a copy-on-write file system short of room):
        // they are held in memory and written out as a small file's are.
        LoadOutcome held = inMemory(expected);
        if (!held.ok()) {
            return held.problem();
        }
        save.holdInstead(std::move(held.value()));
        read = ::lseek(opened.file.get(), 0, SEEK_SET) < 0
                   ? LoadProblem{LoadProblem::Kind::readFailed, errno}
                   : readWhole(opened.file.get(), save.file().bytes());
    }
    return read;
}

Outcome<void> rewriteLoaded(const OpenedFile& opened, SaveInProgress& save,
                            ByteRewrite rewriteBytes)
{
    const bool inFile = save.file().buffer().file() >= 0;
    const Outcome<void> rewritten = save.file().rewrite(rewriteBytes);
    if (rewritten.error() != ENOSPC || !inFile) {
        return rewritten;
    }
    // The bytes in the unnamed file are rewritten in part: they are read anew.
    LoadOutcome again = ::lseek(opened.file.get(), 0, SEEK_SET) < 0
                            ? LoadOutcome(LoadProblem{LoadProblem::Kind::readFailed, errno})
                            : load(opened);
    if (!again.ok()) {
        return rewritten;
    }
    save.holdInstead(std::move(again.value()));
    return save.file().rewrite(rewriteBytes);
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
        if (filled > largestTextFile) {
            return LoadProblem{LoadProblem::Kind::tooLarge};
        }
        if (filled < buffer.size()) {
            break;
        }
        if (!buffer.resize(std::min(buffer.size() * 2, largestTextFile + 1)).ok()) {
            return LoadProblem{LoadProblem::Kind::noMemory};
        }
    }
    return TextFile(std::move(buffer), static_cast<std::int32_t>(filled));
}

}  // namespace corvale
