// Deciding, before any byte is read, how bytes saved under a name will take its place: from where
// the name leads, as a plain open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666) would find it.
#pragma once

#include "corvale/save/save_outcome.h"
#include "corvale/system/file_descriptor.h"
#include "save/output_path.h"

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

    // The target's last component, which the names of temporary files start with.
    [[nodiscard]] std::string_view baseName() const noexcept;
};

// Finds where `target` leads and decides how the bytes will take its place. Refused wherever the
// kernel would refuse the plain open with Debian's link protections on (fs.protected_symlinks=1,
// fs.protected_regular=2), whatever this machine's settings; only a regular file is ever
// replaced. The replacing file is made in the folder the name leads to; where it cannot take the
// name there (a folder that takes no new names, a file that is a mount point, has other hard links
// or was reached through procfs), the bytes will be written into the existing file.
[[nodiscard]] Outcome<SavePlan, SaveProblem> planSave(const std::string& target);

}  // namespace corvale
