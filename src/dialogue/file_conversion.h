// Converting one file of a many-file run into itself, up to its save: read once, a block at a
// time, and decided block by block. Made on any thread; the save is then made by the run.
#pragma once

#include "corvale/conversion/line_ends.h"
#include "corvale/dialogue/command_line.h"
#include "corvale/save/random_names.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/system/byte_buffer.h"
#include "corvale/walk/tree_walk.h"

#include <optional>
#include <string>

namespace corvale {

// What a run says where a file is no longer what was read of it, or its name holds another.
inline constexpr const char* changedMeanwhile = "changed while it was converted";

// What came of one file; `keptAsDeclared` where its project declares it CR LF, CR or not text.
enum class FileResult { converted, unchanged, binary, wouldChange, failed, keptAsDeclared };

// A file read and decided: what came of it, or, where it is `converted`, its save with the
// converted bytes, still to be made.
struct PreparedFile {
    FileResult result = FileResult::failed;
    // Why it failed, the line ends that would change, or what its conversion is to be called.
    std::string said;
    std::optional<SaveInProgress> save;
};

class FileConversion {
public:
    explicit FileConversion(const InPlaceRun& asked) noexcept : run(asked) {}

    // Reads the file the walk found and opened as `found`, and, where it is to be converted,
    // writes its converted bytes into a save begun for it, in its place. Where `declaredText`, a
    // NUL does not make it binary.
    [[nodiscard]] PreparedFile prepare(const WalkEntry& found, bool declaredText);

private:
    // One read of the file from its start; none where its first change came after its first
    // block, with `save` begun, for it to be read again from its start.
    [[nodiscard]] std::optional<FileResult>
    convertOnce(const WalkEntry& found, std::optional<SaveInProgress>& save, std::string& said);
    // Whether converting a text that holds `content` and starts with `start` changes it.
    [[nodiscard]] bool changes(const TextContent& content, std::span<const std::byte> start) const;
    [[nodiscard]] std::optional<FileResult>
    decide(const TextContent& content, std::span<const std::byte> start, std::string& said) const;

    // Whether the file at hand is converted even where it looks binary: asked so, or declared
    // text.
    [[nodiscard]] bool forced() const noexcept { return run.force || textDeclared; }

    // Whether a lone CR is converted or kept.
    [[nodiscard]] LoneCarriageReturns loneCarriageReturns() const noexcept
    {
        return run.loneCr ? LoneCarriageReturns::converted : LoneCarriageReturns::kept;
    }

    const InPlaceRun& run;
    bool textDeclared = false;
    // The block files are read into, made at the first file.
    std::optional<ByteBuffer> block;
    // What the names of the saves' temporary files are made of.
    RandomNames names;
};

// Why a save failed, as a run's line says it.
[[nodiscard]] std::string saveFailureInRun(const SaveProblem& problem);

}  // namespace corvale
