// Reading .gitattributes files and answering for a path as git does: gitignore-style patterns
// without negation, `**`, a later line over an earlier one, a file of higher precedence over one
// of lower, `[attr]` macros and the built-in `binary`.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// What one line says of one attribute: `text`, `-text`, `!text` or `eol=crlf`.
struct AttributeState {
    enum class Kind { set, unset, unspecified, value };

    std::string name;
    Kind kind = Kind::set;
    std::string value;
};

// One line of an attributes file that says something: a pattern and its states, or the
// definition of a macro (`[attr]binary -diff -merge -text`), named by `pattern`.
struct AttributeLine {
    std::string pattern;
    bool macro = false;
    std::vector<AttributeState> states;
    // Where it stands: its number in its file (from 1) and its text as written.
    std::size_t number = 0;
    std::string text;
};

// The lines of an attributes file holding `content` that say something; macro definitions only
// where `macrosAllowed` (git takes them from the top of a work tree alone), negative patterns
// never.
[[nodiscard]] std::vector<AttributeLine> attributeLinesOf(std::string_view content,
                                                          bool macrosAllowed);

// Whether `pattern`, of a file in folder F, matches the file at `path` below F (its folders
// separated by '/'), as git matches it.
[[nodiscard]] bool attributePatternMatches(std::string_view pattern, std::string_view path);

// An attributes file as a lookup sees it: its lines, the path of the file looked up from its
// folder, and how it is named when a line of it is quoted.
struct AttributeSource {
    const std::vector<AttributeLine>* lines = nullptr;
    std::string pathFromFolder;
    std::string shownName;
};

// An attribute as a lookup found it, with the line that gave it (through a macro it set).
struct FoundAttribute {
    AttributeState state;
    const AttributeSource* source = nullptr;
    const AttributeLine* line = nullptr;
};

// The attributes of a file, from `sources` in precedence, highest first (.git/info/attributes,
// then the .gitattributes of the file's folder, then those of each folder above it). Attributes
// no line gives are left out.
[[nodiscard]] std::map<std::string, FoundAttribute, std::less<>>
attributesOf(const std::vector<AttributeSource>& sources);

}  // namespace corvale
