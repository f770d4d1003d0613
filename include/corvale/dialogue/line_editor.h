// Lines typed at a terminal, read through libedit: moving and deleting within the line, the
// session's earlier answers, and Tab completion of file names.
#pragma once

#include <memory>
#include <streambuf>
#include <string>

namespace corvale {

// The lines typed, as an input stream reads them; each is asked for with the prompt last set,
// which the editor shows itself so that it can redraw the line around it.
class LineEditor : public std::streambuf {
public:
    // An editor for standard input and output, where both are terminals and the program was
    // built with libedit; nothing otherwise.
    [[nodiscard]] static std::unique_ptr<LineEditor> forTerminal();

    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;
    ~LineEditor() override;

    // The prompt to show when the next line is asked for; "" for none.
    void setPrompt(std::string text) { prompt = std::move(text); }
    // Whether bytes of a line already typed are still waiting to be read.
    [[nodiscard]] bool hasBufferedBytes() const { return gptr() < egptr(); }

    // The line editing library and its state, as far as it was loaded.
    struct Library;

protected:
    int_type underflow() override;

private:
    explicit LineEditor(std::unique_ptr<Library> opened);

    std::unique_ptr<Library> library;
    std::string prompt;
    std::string line;
};

}  // namespace corvale
