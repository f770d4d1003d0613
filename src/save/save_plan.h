// Deciding, before any byte is read, how bytes saved under a name will take its place: from where
// the name leads, as a plain open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666) would find it.
#pragma once

#include "corvale/save/random_names.h"
#include "corvale/save/save_outcome.h"
#include "corvale/system/file_descriptor.h"
#include "corvale/walk/output_path.h"
#include "corvale/walk/tree_walk.h"
#include "save/kept_metadata.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

// How the bytes take the place of what the name had.
enum class SaveWay {
    // A file made beside takes the name, where there is none yet.
    create,
    // A file made beside with what the old one had replaces it.
    replace,
    // The bytes are written into the file that has the name, or one made under it.
    inPlace,
};

struct SavePlan {
    // The name as it was given, walked again to check that it still leads where it did.
    std::string target;
    OutputPath path;
    SaveWay way = SaveWay::create;
    // The existing file, opened for writing: what a new file takes its metadata from, and where
    // the bytes go in place. Not open where there is none yet.
    FileDescriptor existing{-1};
    // Begun at a file a walk holds: the name is never walked again, and where it no longer holds
    // that file the save is refused rather than begun again.
    bool heldFile = false;
    // The access and modification times the saved file is to have, where asked.
    std::optional<std::array<struct timespec, 2>> times;
    // What a file made in the folder gets without being given it, where the walk told it.
    NewFileDefaults madeHere;
    // The random bytes the first temporary name is made of, where they were drawn when the save
    // began.
    std::optional<RandomNames::Bytes> nameBytes;
    // What the file made beside was given of the old one, where it was given when the save began.
    std::optional<KeptMetadata> metadataKept;
    // The change time the old file had when the save was committed, where it was read then.
    std::optional<struct timespec> changedAtCommit;

    // The target's last component, which the names of temporary files start with.
    [[nodiscard]] std::string_view baseName() const noexcept;

    // Whether the name still leads to the file found: walked again, or for a held file looked up
    // in its folder without following anything.
    [[nodiscard]] bool stillLeadsWhereItDid() const;
};

// Finds where `target` leads and decides how the bytes will take its place. Refused wherever the
// kernel would refuse the plain open with Debian's link protections on (fs.protected_symlinks=1,
// fs.protected_regular=2), whatever this machine's settings; only a regular file is ever
// replaced. The replacing file is made in the folder the name leads to; where it cannot take the
// name there (a folder that takes no new names, a file that is a mount point, has other hard links
// or was reached through procfs), the bytes will be written into the existing file.
[[nodiscard]] Outcome<SavePlan, SaveProblem> planSave(const std::string& target);

// As `planSave`, for the file `found` that a walk holds open in its folder: nothing is followed
// or looked up again, the file is opened for writing through the walk's descriptor, and what the
// walk told of it and its folder is taken as it told it.
[[nodiscard]] Outcome<SavePlan, SaveProblem> planSaveAt(const WalkEntry& found);

}  // namespace corvale
