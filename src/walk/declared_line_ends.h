// What a project declares of its files' line ends, for a run over many files: .gitattributes as
// git reads them (in a work tree or in a plain folder alike) and .editorconfig as EditorConfig's
// core reads it. Each file is read once, from the descriptors of the folders above the file.
#pragma once

#include "corvale/walk/tree_walk.h"
#include "walk/editor_config.h"
#include "walk/git_attributes.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <vector>

namespace corvale {

// A declaration that decides what to do with a file, and the line that made it.
struct Declaration {
    enum class Kind {
        // Left as it is: CR LF declared (eol=crlf, end_of_line = crlf).
        keptCrLf,
        // Left as it is: CR declared (end_of_line = cr).
        keptCr,
        // Left as it is: not text (-text, binary, -crlf).
        keptAsItIs,
        // Text, even where it holds a NUL (text set).
        text,
    };

    Kind kind = Kind::keptAsItIs;
    // "scripts/.gitattributes:1: *.bat text eol=crlf", ".editorconfig: end_of_line = crlf".
    std::string where;

    [[nodiscard]] bool keeps() const noexcept { return kind != Kind::text; }
};

class DeclaredLineEnds {
public:
    // What the declarations above the file `found` (a file the walk reached) say of it; none
    // where they say nothing that changes how its content is judged. A problem where an
    // .editorconfig that may declare something cannot be read.
    [[nodiscard]] Outcome<std::optional<Declaration>, EditorConfigProblem>
    of(const WalkEntry& found);

    // The attributes `names` of the file `found` in the words of `git check-attr` ("set",
    // "unset", "unspecified" or the value), for the tests to hold against git itself.
    [[nodiscard]] std::map<std::string, std::string>
    gitAttributesOf(const WalkEntry& found, const std::vector<std::string>& names);

private:
    struct FolderId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator<(const FolderId& other) const noexcept
        {
            return std::tie(device, inode) < std::tie(other.device, other.inode);
        }
    };

    // One folder's own declarations, read once.
    struct Folder {
        FolderId id;
        std::string absolutePath;
        std::optional<std::string> attributes;
        // Whether it holds .git (a folder, or a file naming one): the top of a work tree.
        bool workTreeTop = false;
        // Its .git/info/attributes, where it is a work tree's top.
        std::optional<std::string> infoAttributes;
        bool editorConfig = false;
        // The folder above it; none at the root.
        std::optional<FolderId> parent;
        // Whether the folders above it were sought: they are then all known.
        bool climbed = false;
        // Its lines, read as the top of the search (where macros may be defined) or below it.
        std::optional<std::vector<AttributeLine>> linesAtTop;
        std::optional<std::vector<AttributeLine>> linesBelowTop;
        std::optional<std::vector<AttributeLine>> infoLines;
    };

    // The attributes files that apply to `found`, highest precedence first, with the lines they
    // hold; none where none does.
    struct Sources {
        std::vector<AttributeSource> files;
        bool editorConfig = false;
        std::string absolutePath;
    };
    [[nodiscard]] std::optional<Sources> sourcesOf(const WalkEntry& found);
    // The folder `descriptor` is, read where it is met for the first time; `readAlready` is its
    // status where that was read before.
    Folder* folderOf(int descriptor, const struct stat* readAlready = nullptr);
    // The folders from the one `descriptor` is (of the status `status`) up to the root, each read
    // once.
    std::vector<Folder*> foldersUp(int descriptor, const struct stat& status);

    std::map<FolderId, std::unique_ptr<Folder>> folders;
};

}  // namespace corvale
