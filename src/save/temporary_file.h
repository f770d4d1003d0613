// A file of the save's own in the target's folder, under a random name while it has no other:
// removed when it goes away without taking the final name, and by an ending signal meanwhile.
#pragma once

#include "corvale/save/random_names.h"
#include "corvale/save/save_outcome.h"
#include "corvale/system/file_descriptor.h"
#include "save/removal_on_signal.h"

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace corvale {

// A name for a temporary file beside a file whose last component is `base`: up to 64 bytes of
// `base`, so that a user sees what it is, then ".partial-" and 12 random letters and digits, so
// that nobody can take it in advance.
[[nodiscard]] std::string randomName(std::string_view base);
// As above, its letters made of `random`.
[[nodiscard]] std::string randomName(std::string_view base, const RandomNames::Bytes& random);

// An unnamed file in the folder the program keeps bytes of its own in, which no name needs:
// $TMPDIR, else /tmp; for its owner alone. Not open where none can be made there.
[[nodiscard]] FileDescriptor unnamedTemporaryFile() noexcept;

// Whether the old file `oldFile` and the file `newName` in `folder` have the same `user.*`
// attributes, with the same values; false where they cannot be read. Where `newHasNone` (it was
// made without attributes and given none), it is not read where the old file has none either.
[[nodiscard]] bool sameUserAttributes(int oldFile, int folder, const std::string& newName,
                                      bool newHasNone = false);

class TemporaryFile {
public:
    // Makes a file in `folder` by calling `makeUnder` with a free name (made from `base`, the
    // target's last component, the first of them of `first` where given) and a descriptor to
    // open it in; `makeUnder` makes system calls alone (see CleanupStep). Where it fails with
    // EEXIST, the name was taken, and another is tried. EBUSY where no clean-up on a signal could
    // be recorded for it: nothing is made then.
    template <typename Make>
    [[nodiscard]] static Outcome<void> make(int folder, std::string_view base,
                                            std::optional<TemporaryFile>& made, Make makeUnder,
                                            const std::optional<RandomNames::Bytes>& first = {})
    {
        constexpr int attempts = 100;
        Outcome<void> outcome = SystemError{EEXIST};
        for (int attempt = 0; attempt < attempts && outcome.error() == EEXIST; ++attempt) {
            // Recorded before it is made, so that a signal handled on another thread while it is
            // made waits for it, and removes it.
            made.emplace(folder,
                         attempt == 0 && first ? randomName(base, *first) : randomName(base));
            if (!made->removalRecorded()) {
                made.reset();
                return SystemError{EBUSY};
            }
            FileDescriptor file(-1);
            {
                const CleanupStep step(*made->removal);
                outcome = makeUnder(made->name, file);
            }
            if (outcome.ok()) {
                made->file = std::move(file);
                made->live = true;
                return outcome;
            }
            made.reset();
        }
        return outcome;
    }

    // A file of that name in `inFolder`, yet to be made: its removal on a signal is recorded.
    TemporaryFile(int inFolder, std::string madeName) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    [[nodiscard]] int descriptor() const noexcept { return file.get(); }
    [[nodiscard]] bool removalRecorded() const noexcept { return removal && removal->isArmed(); }
    [[nodiscard]] const std::string& temporaryName() const noexcept { return name; }

    [[nodiscard]] Outcome<void> close() noexcept { return file.close(); }

    // Gives the file the name `target` in its folder, where that name is free; EEXIST where it
    // was taken meanwhile.
    [[nodiscard]] Outcome<void> takeFreeName(const std::string& target);

    // Gives the file the name `target` in its folder in place of the file `expected`, which had
    // it when the save was planned. The two names are exchanged, and what came out is checked:
    // where another file took the name meanwhile, or a named pipe, a device or a link, or the old
    // file was given another name, it gets its name back and EAGAIN says to start again. Where the
    // file system cannot exchange names (FUSE), the old file is moved aside and checked first.
    // `keptAt` is the change time the old file had when the new one was given its metadata: a
    // change to the old file since, right up to the exchange, is not lost, but starts the save
    // again (EAGAIN).
    // Where `oldFile` (the old file's descriptor) is given, its `user.*` attributes too must be
    // the new file's after the exchange, so that one set at the last moment is not lost;
    // `newHasNone` says the new file was made without attributes and given none.
    // Made, what is left behind: where the new file took the name but what had it can neither be
    // removed nor given its name back, the save is made all the same, and what had the name is
    // left under the temporary one; none where nothing is.
    [[nodiscard]] Outcome<std::optional<LeftBehind>>
    replace(const std::string& target, const struct stat& expected, const struct timespec& keptAt,
            int oldFile = -1, bool newHasNone = false);

    // Removes the file now, if it is still there.
    [[nodiscard]] Outcome<void> remove() noexcept;

    // What a failure after which the file is removed comes to: what is left where the removal
    // fails too.
    [[nodiscard]] SaveProblem failedWith(const Outcome<void>& failure);

private:
    // `replace` where names cannot be exchanged: what has the name is moved aside under `aside`
    // and checked there, and only where it is the file expected does the new one take the name,
    // by a link where the file system has them, which fails should another file take the name
    // meanwhile; what was moved aside gets its name back where the save does not go on. Made
    // within a CleanupStep: its system calls alone, so that a signal never finds the name gone.
    [[nodiscard]] Outcome<void> replaceMovingAside(const std::string& target,
                                                   const struct stat& expected,
                                                   const std::string& aside);

    // The file has a name of its own now, and is not this one's to remove any more.
    void named() noexcept;

    int folder;
    std::string name;
    FileDescriptor file;
    // Whether the file is made and is this one's to remove.
    bool live = false;
    std::optional<CleanupOnSignal> removal;
};

}  // namespace corvale
