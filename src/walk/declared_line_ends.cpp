/*
 * Works out from git's attributes files and .editorconfig which line ends are declared for a file
 * the walk has found. Both public questions start at `sourcesOf`, which has `foldersUp` climb from
 * the file's folder towards the root and then gathers the attributes files up to the top of the
 * search. What is learnt about a folder, parsed lines included, is kept in `folders`, so further
 * files below it need no new look, and the sources point into what is kept there.
 */
#include "walk/declared_line_ends.h"

#include "corvale/system/file_descriptor.h"
#include "walk/editor_config.h"

#include <algorithm>
#include <array>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

namespace {

// git reads no attributes file bigger than this.
constexpr off_t largestAttributesFile = off_t{100} << 20;

// O_NONBLOCK keeps the open from waiting on a FIFO of that name, which the check of the file type
// then refuses; O_NOFOLLOW makes it fail on a link.
constexpr int declarationFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The bytes of the regular file `name` in the folder `folder`, not through a link (as git reads
// its attributes files); none where there is none or it cannot be read.
std::optional<std::string> contentOf(int folder, const char* name)
{
    const FileDescriptor file(::openat(folder, name, declarationFlags));
    struct stat status {};
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > largestAttributesFile) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    const Outcome<std::size_t> got =
        readFully(file.get(), std::as_writable_bytes(std::span(content)));
    if (!got.ok()) {
        return std::nullopt;
    }
    content.resize(got.value());
    return content;
}

// The .git/info/attributes of the work tree whose top is `folder`, each folder opened without
// following a link.
std::optional<std::string> infoAttributesOf(int folder)
{
    const FileDescriptor git(::openat(folder, ".git", declarationFlags | O_DIRECTORY));
    if (!git.isOpen()) {
        return std::nullopt;
    }
    const FileDescriptor info(::openat(git.get(), "info", declarationFlags | O_DIRECTORY));
    if (!info.isOpen()) {
        return std::nullopt;
    }
    return contentOf(info.get(), "attributes");
}

// The path the kernel knows the folder `descriptor` by; empty where it cannot tell.
std::string absolutePathOf(int descriptor)
{
    std::array<char, PATH_MAX> path{};
    const ssize_t length = ::readlink(procPathOf(descriptor).data(), path.data(), path.size());
    // `readlink` cuts a long path without saying so, so a completely filled array counts as a
    // failure.
    if (length <= 0 || static_cast<std::size_t>(length) == path.size() || path[0] != '/') {
        return "";
    }
    return {path.data(), static_cast<std::size_t>(length)};
}

// `path` of a folder as the walk names it ("proj/scripts/"), less its last `count` folders.
std::string withoutLastFolders(std::string path, std::size_t count)
{
    // For "proj/scripts/" and a count of 1, the final slash goes, then all that follows the slash
    // before it, which leaves "proj/"; a count of 2 leaves nothing.
    for (; count > 0 && !path.empty(); --count) {
        path.pop_back();
        const std::size_t slash = path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash + 1);
    }
    return path;
}

std::string inCheckAttrWords(const AttributeState& state)
{
    switch (state.kind) {
    case AttributeState::Kind::set:
        return "set";
    case AttributeState::Kind::unset:
        return "unset";
    case AttributeState::Kind::unspecified:
        return "unspecified";
    case AttributeState::Kind::value:
        break;
    }
    return state.value;
}

std::string lineOf(const FoundAttribute& found)
{
    return found.source->shownName + ":" + std::to_string(found.line->number) + ": " +
           found.line->text;
}

}  // namespace

Outcome<std::optional<Declaration>, EditorConfigProblem>
DeclaredLineEnds::of(const WalkEntry& found)
{
    const std::optional<Sources> sources = sourcesOf(found);
    if (!sources) {
        return std::optional<Declaration>();
    }
    const auto attributes = attributesOf(sources->files);
    const auto given = [&attributes](std::string_view name,
                                     AttributeState::Kind kind) -> const FoundAttribute* {
        const auto attribute = attributes.find(name);
        return attribute != attributes.end() && attribute->second.state.kind == kind
                   ? &attribute->second
                   : nullptr;
    };
    if (const FoundAttribute* eol = given("eol", AttributeState::Kind::value);
        eol != nullptr && eol->state.value == "crlf") {
        return std::optional(Declaration{Declaration::Kind::keptCrLf, lineOf(*eol)});
    }
    for (const char* notText : {"text", "crlf"}) {
        if (const FoundAttribute* unset = given(notText, AttributeState::Kind::unset)) {
            return std::optional(Declaration{Declaration::Kind::keptAsItIs, lineOf(*unset)});
        }
    }
    if (sources->editorConfig) {
        const Outcome<std::optional<std::string>, EditorConfigProblem> endOfLine =
            editorConfigEndOfLine(sources->absolutePath);
        if (!endOfLine.ok()) {
            return endOfLine.problem();
        }
        const std::optional<std::string>& said = endOfLine.value();
        if (said == "crlf" || said == "cr") {
            return std::optional(
                Declaration{*said == "cr" ? Declaration::Kind::keptCr : Declaration::Kind::keptCrLf,
                            ".editorconfig: end_of_line = " + *said});
        }
    }
    if (const FoundAttribute* text = given("text", AttributeState::Kind::set)) {
        return std::optional(Declaration{Declaration::Kind::text, lineOf(*text)});
    }
    return std::optional<Declaration>();
}

// Each name asked for gets an entry; with no sources the map is empty and all come out as
// "unspecified".
std::map<std::string, std::string>
DeclaredLineEnds::gitAttributesOf(const WalkEntry& found, const std::vector<std::string>& names)
{
    const std::optional<Sources> sources = sourcesOf(found);
    const auto attributes = sources ? attributesOf(sources->files)
                                    : std::map<std::string, FoundAttribute, std::less<>>{};
    std::map<std::string, std::string> said;
    for (const std::string& name : names) {
        const auto attribute = attributes.find(name);
        said[name] = attribute == attributes.end() ? "unspecified"
                                                   : inCheckAttrWords(attribute->second.state);
    }
    return said;
}

// Pairs each attributes file that applies with the path of `found` as seen from that file's
// folder. Nothing where the folder or its path is unknown, or where there is neither an attributes
// file nor an .editorconfig.
std::optional<DeclaredLineEnds::Sources> DeclaredLineEnds::sourcesOf(const WalkEntry& found)
{
    if (found.folder < 0) {
        return std::nullopt;
    }
    const std::vector<Folder*> chain = foldersUp(found.folder, found.folderStatus);
    if (chain.empty() || chain.front()->absolutePath.empty()) {
        return std::nullopt;
    }
    // The top of the search: the nearest work tree's, else that of the tree walked.
    const auto workTree = std::find_if(chain.begin(), chain.end(),
                                       [](const Folder* folder) { return folder->workTreeTop; });
    // The chain starts at the file's own folder, so the first match is the nearest work tree.
    // Without one, the search stops `depth` levels up, or at the end of a shorter chain.
    const std::size_t top = workTree != chain.end()
                                ? static_cast<std::size_t>(workTree - chain.begin())
                                : std::min(found.depth, chain.size() - 1);
    Sources sources;
    // Asked of the whole chain, also above `top`: the top of a work tree does not end the search
    // for .editorconfig.
    sources.editorConfig = std::any_of(chain.begin(), chain.end(),
                                       [](const Folder* folder) { return folder->editorConfig; });
    const std::string& innermost = chain.front()->absolutePath;
    sources.absolutePath = innermost + (innermost == "/" ? "" : "/") + found.leaf;
    const std::string walked = found.path.substr(0, found.path.size() - found.leaf.size());
    // How a file of the folder `level` up is named: as the walk names it, or where it lies
    // above the tree walked.
    const auto shown = [&](std::size_t level, const char* name) {
        // For "proj/scripts/a.sh" at depth 1, level 1 gives "proj/.gitattributes"; level 2 lies
        // above the walk and is shown by its absolute path.
        if (level <= found.depth) {
            return withoutLastFolders(walked, level) + name;
        }
        const std::string& folder = chain[level]->absolutePath;
        return folder + (folder == "/" ? "" : "/") + name;
    };
    const auto pathFrom = [&](std::size_t level) -> std::optional<std::string> {
        const std::string& folder = chain[level]->absolutePath;
        // For "/srv/proj" 10 characters are skipped, so "/srv/proj/scripts/a.sh" gives
        // "scripts/a.sh"; the root already ends in its slash and skips 1.
        const std::size_t skipped = folder == "/" ? 1 : folder.size() + 1;
        if (folder.empty() || !sources.absolutePath.starts_with(folder) ||
            sources.absolutePath.size() <= skipped) {
            return std::nullopt;
        }
        return sources.absolutePath.substr(skipped);
    };
    // `files` is filled from strongest to weakest as git ranks them: info/attributes first, then
    // the folders from the file's own up to the top.
    Folder& topFolder = *chain[top];
    if (topFolder.infoAttributes) {
        if (!topFolder.infoLines) {
            topFolder.infoLines = attributeLinesOf(*topFolder.infoAttributes, true);
        }
        if (std::optional<std::string> path = pathFrom(top)) {
            sources.files.push_back(
                {&*topFolder.infoLines, std::move(*path), shown(top, ".git/info/attributes")});
        }
    }
    for (std::size_t level = 0; level <= top; ++level) {
        Folder& folder = *chain[level];
        if (!folder.attributes) {
            continue;
        }
        // Parsing depends on whether the folder is the top of the search. One folder can be the
        // top for one file and lie below it for another, as when the walks differ in where they
        // begin, so the two results are kept apart.
        std::optional<std::vector<AttributeLine>>& lines =
            level == top ? folder.linesAtTop : folder.linesBelowTop;
        if (!lines) {
            lines = attributeLinesOf(*folder.attributes, level == top);
        }
        if (std::optional<std::string> path = pathFrom(level)) {
            // The pointer outlasts this call because the Folder stays in place behind its
            // `unique_ptr` and lines once parsed are not parsed again.
            sources.files.push_back({&*lines, std::move(*path), shown(level, ".gitattributes")});
        }
    }
    if (sources.files.empty() && !sources.editorConfig) {
        return std::nullopt;
    }
    return sources;
}

// Folders are known by device and inode, so one reached by the walk and again through ".." is read
// once; later changes to its files go unseen. Null only where `fstat` fails.
DeclaredLineEnds::Folder* DeclaredLineEnds::folderOf(int descriptor, const struct stat* readAlready)
{
    struct stat status {};
    if (readAlready != nullptr) {
        status = *readAlready;
    } else if (::fstat(descriptor, &status) != 0) {
        return nullptr;
    }
    const FolderId id{status.st_dev, status.st_ino};
    std::unique_ptr<Folder>& known = folders[id];
    if (known) {
        return known.get();
    }
    known = std::make_unique<Folder>();
    known->id = id;
    known->absolutePath = absolutePathOf(descriptor);
    known->attributes = contentOf(descriptor, ".gitattributes");
    struct stat git {};
    // A plain file named .git, as a linked work tree has, marks the top too, but gives no info
    // attributes, since `infoAttributesOf` opens folders only.
    if (::fstatat(descriptor, ".git", &git, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISDIR(git.st_mode) || S_ISREG(git.st_mode))) {
        known->workTreeTop = true;
        known->infoAttributes = infoAttributesOf(descriptor);
    }
    struct stat editorConfig {};
    known->editorConfig = ::fstatat(descriptor, ".editorconfig", &editorConfig, 0) == 0;
    return known.get();
}

// Gives the folders from `descriptor` upwards, innermost first. The climb opens ".." until it
// meets a folder climbed from before, and takes the rest from the kept parents: after a file in
// /srv/proj/a, one in /srv/proj/b opens a single "..".
std::vector<DeclaredLineEnds::Folder*> DeclaredLineEnds::foldersUp(int descriptor,
                                                                   const struct stat& status)
{
    std::vector<Folder*> chain;
    Folder* current = folderOf(descriptor, &status);
    FileDescriptor held(-1);
    while (current != nullptr) {
        chain.push_back(current);
        if (current->climbed) {
            // Bounded, should mounts make the folders above a loop.
            for (std::optional<FolderId> above = current->parent;
                 above && chain.size() <= folders.size(); above = folders.at(*above)->parent) {
                chain.push_back(folders.at(*above).get());
            }
            return chain;
        }
        // Set before the parent is known: if ".." cannot be opened, `parent` stays empty and the
        // climb from here is not tried again.
        current->climbed = true;
        FileDescriptor up(::openat(held.isOpen() ? held.get() : descriptor, "..",
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Folder* const parent = up.isOpen() ? folderOf(up.get()) : nullptr;
        // The root is its own parent.
        if (parent == nullptr || parent == current) {
            return chain;
        }
        current->parent = parent->id;
        // Keeps the parent open, as the next ".." is opened from it; the first step uses the
        // caller's descriptor, which is not closed here.
        held = std::move(up);
        current = parent;
    }
    return chain;
}

}  // namespace corvale
