// Lines typed at a terminal, read through libedit: moving and deleting within the line, the
// session's earlier answers, and Tab completion of file names.
#pragma once

#include "corvale/system/byte_source.h"

#include <memory>
#include <string>

namespace corvale {

// The lines typed, each asked for with the prompt last set, which the editor shows itself so
// that it can redraw the line around it.
class LineEditor : public ByteSource {
public:
    // An editor for standard input, where it is a terminal and libedit can be loaded; nothing
    // otherwise. The line is drawn on standard output where that is a terminal too, else on
    // standard input's terminal.
    [[nodiscard]] static std::unique_ptr<LineEditor> forTerminal();

    ~LineEditor() override;

    // The prompt to show when the next line is asked for, "" for none, and whether Tab completes
    // a file name there.
    void setPrompt(std::string text, bool completingNames = false)
    {
        prompt = std::move(text);
        namesFiles = completingNames;
    }

    // Whether the prompt and the line are drawn on standard output; where they are not, standard
    // output is no terminal, and the prompt is to be written there as on any output: the editor
    // draws it again over the one shown once the first key is typed.
    [[nodiscard]] bool drawsOnOutput() const noexcept;

    // Appends the next line typed, its line end included; 0 at the end of the input, and at every
    // read after it.
    [[nodiscard]] Outcome<std::size_t> readInto(std::string& typed) override;

    // The line editing library and its state, as far as it was loaded.
    struct Library;

private:
    explicit LineEditor(std::unique_ptr<Library> opened);

    std::unique_ptr<Library> library;
    std::string prompt;
    bool namesFiles = false;
};

}  // namespace corvale
