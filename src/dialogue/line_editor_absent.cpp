// Built where libedit is not to be had: prompts are read as from any other input.
#include "corvale/dialogue/line_editor.h"

namespace corvale {

struct LineEditor::Library {};

std::unique_ptr<LineEditor> LineEditor::forTerminal()
{
    return nullptr;
}

LineEditor::LineEditor(std::unique_ptr<Library> opened) : library(std::move(opened)) {}

bool LineEditor::drawsOnOutput() const noexcept
{
    return false;
}

LineEditor::~LineEditor() = default;

Outcome<std::size_t> LineEditor::readInto(std::string& /*typed*/)
{
    return std::size_t{0};
}

}  // namespace corvale
