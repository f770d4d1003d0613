// The declarations of a project, held against the programs that define them: each row's
// attributes as `git check-attr` gives them in a scratch repository, and again in the same tree
// without its .git, walked from its top; .editorconfig as the `editorconfig` command reads it.
#include "walk/declared_line_ends.h"

#include "corvale/walk/tree_walk.h"
#include "test_support.h"
#include "walk/editor_config.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup
namespace fs = std::filesystem;

// What `command` writes on standard output, run by the shell; none where it does not exit 0.
std::optional<std::string> outputOf(const std::string& command)
{
    // NOLINTNEXTLINE(cert-env33-c): the oracles are other programs, run as a user runs them
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    // popen gives null where it cannot make the pipe or the child. unique_ptr calls no deleter on
    // null, so pclose is not run on it.
    if (!pipe) {
        return std::nullopt;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    // fread returns 0 at the end of the output as well as on an error, and either ends the loop.
    // Appending by count keeps NUL bytes, which the output of `check-attr -z` is full of.
    for (std::size_t got = 0;
         (got = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) {
        output.append(buffer.data(), got);
    }
    // Closed by hand because the deleter would throw away the status. release() comes with it so
    // that the pipe is not closed a second time. All output has been read by now, so the command
    // is not cut off while writing.
    const int status = ::pclose(pipe.release());
    // The shell exits with 127 for a command it cannot find, so a program that is not installed
    // gives none here. The tests rely on that to skip.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// git, with no settings or attributes of this machine's or its user's.
std::string git(const std::string& arguments)
{
    const std::string home = fs::current_path().string();
    // GIT_DIR and GIT_WORK_TREE are unset because, when inherited, for instance from a git hook,
    // they would turn git to another repository than the scratch one. With both home variables at
    // the current folder, the user's own configuration and attributes are not found.
    return "env -u GIT_DIR -u GIT_WORK_TREE HOME='" + home + "' XDG_CONFIG_HOME='" + home +
           "' GIT_CONFIG_NOSYSTEM=1 GIT_ATTR_NOSYSTEM=1 git " + arguments;
}

// Asked of git and of gitAttributesOf alike, so that the two maps can be compared whole. "diff" is
// among them because git's built-in `binary` macro unsets it along with "text".
const std::vector<std::string> attributeNames{"text", "eol", "crlf", "diff"};

using Attributes = std::map<std::string, std::map<std::string, std::string>>;

// What `git check-attr` says of `paths` in the repository `repository`.
Attributes checkedByGit(const std::string& repository, const std::vector<std::string>& paths)
{
    // With -z git ends each field with a NUL and writes paths unquoted. A name with a tab in it
    // therefore comes back just as it was given and can serve as a key.
    std::string command = git("-C '" + repository + "' check-attr -z");
    for (const std::string& name : attributeNames) {
        command += " " + name;
    }
    // Ends the attribute names. Without it git would take the first argument alone as an attribute
    // and the others as paths.
    command += " --";
    for (const std::string& path : paths) {
        command += " '" + path + "'";
    }
    const std::optional<std::string> output = outputOf(command);
    // A failure here does not stop the function: the loops below find nothing, an empty map is
    // returned, and the caller's check of its size ends the test.
    EXPECT_TRUE(output) << command;
    Attributes said;
    std::vector<std::string> fields;
    for (std::size_t at = 0; output && at < output->size();) {
        const std::size_t end = output->find('\0', at);
        fields.push_back(output->substr(at, end - at));
        at = end + 1;
    }
    // The fields come in threes: path, attribute, value. For "*.txt -text", the fields "a.txt",
    // "text", "unset" become said["a.txt"]["text"] = "unset".
    for (std::size_t at = 0; at + 2 < fields.size(); at += 3) {
        said[fields[at]][fields[at + 1]] = fields[at + 2];
    }
    return said;
}

// What the declarations say of `paths` in the tree `top`, walked as -r walks it.
Attributes readHere(const std::string& top, const std::vector<std::string>& paths)
{
    DeclaredLineEnds declared;
    TreeWalk walk({top}, {true, false});
    Attributes said;
    while (std::optional<WalkEntry> entry = walk.next()) {
        if (entry->kind != WalkEntry::Kind::file) {
            continue;
        }
        // Takes off the top and its slash, "repo/sub/a.txt" becoming "sub/a.txt", so that the keys
        // are the ones git gives. `top` must come without a slash at its end.
        const std::string path = entry->path.substr(top.size() + 1);
        // The walk also meets files nobody asked about, such as the attributes files themselves.
        // An asked path that the walk does not reach stays out of the map, and the comparison with
        // git's answer then fails.
        if (std::find(paths.begin(), paths.end(), path) != paths.end()) {
            said[path] = declared.gitAttributesOf(*entry, attributeNames);
        }
    }
    return said;
}

struct AttributesCase {
    const char* name;
    // The attributes files, by their paths in the work tree.
    std::vector<std::pair<std::string, std::string>> files;
    // The files asked about, made empty.
    std::vector<std::string> paths;
};

class GitAttributesTest : public ::testing::TestWithParam<AttributesCase> {
protected:
    test_support::ScratchDirectory scratch;
};

TEST_P(GitAttributesTest, AreReadAsGitReadsThem)
{
    // The version goes to /dev/null, so success gives an empty string, which still counts as an
    // output; only a failed command gives none.
    if (!outputOf(git("--version >/dev/null"))) {
        GTEST_SKIP() << "git is not installed (.ci/install-deps test installs it)";
    }
    ASSERT_TRUE(outputOf(git("init -q repo")));
    // Set where a row writes below .git. Such attributes go when .git is removed, so git's answer
    // could not be expected of the plain folder.
    bool infoAttributes = false;
    for (const auto& [path, content] : GetParam().files) {
        fs::create_directories(fs::path("repo/" + path).parent_path());
        test_support::writeFile("repo/" + path, content);
        infoAttributes = infoAttributes || path.starts_with(".git/");
    }
    // git answers for paths whether they exist or not, but the walk finds only files that are
    // there, so each one is made.
    for (const std::string& path : GetParam().paths) {
        fs::create_directories(fs::path("repo/" + path).parent_path());
        test_support::writeFile("repo/" + path, "a\r\n");
    }
    // Asked once, while .git is still there, and held against both walks.
    const Attributes expected = checkedByGit("repo", GetParam().paths);
    ASSERT_EQ(expected.size(), GetParam().paths.size());
    EXPECT_EQ(readHere("repo", GetParam().paths), expected) << "in the work tree";
    if (!infoAttributes) {
        fs::remove_all("repo/.git");
        EXPECT_EQ(readHere("repo", GetParam().paths), expected) << "in a plain folder";
    }
}

const AttributesCase attributesCases[] = {
    {"BaseNamePattern",
     {{".gitattributes", "*.bat text eol=crlf\n"}},
     {"build.bat", "scripts/deep/make.bat", "notes.txt"}},
    {"PathPattern",
     {{".gitattributes", "docs/*.txt -text\n"}},
     {"docs/a.txt", "docs/sub/b.txt", "other/docs/c.txt"}},
    {"LeadingSlash", {{".gitattributes", "/top.txt -text\n"}}, {"top.txt", "sub/top.txt"}},
    {"DoubleStars",
     {{".gitattributes", "**/fixtures/** -text\na/**/b.txt eol=crlf\nc/** eol=crlf\n"}},
     {"fixtures/x.http", "deep/fixtures/y/z.csv", "a/b.txt", "a/x/y/b.txt", "c/d/e", "cc/d"}},
    {"StarsWithinAName", {{".gitattributes", "a**b -text\n"}}, {"axxb", "a/b", "ax/yb"}},
    {"LaterLineWins",
     {{".gitattributes", "*.txt -text\n*.txt text\n*.md text\n*.md -text\n"}},
     {"a.txt", "b.md"}},
    {"DeeperFileWins",
     {{".gitattributes", "*.txt -text eol=crlf\n"}, {"sub/.gitattributes", "*.txt text eol=lf\n"}},
     {"a.txt", "sub/a.txt", "sub/deep/a.txt"}},
    {"PatternsOfADeeperFileFromItsFolder",
     {{"sub/.gitattributes", "/only.txt -text\ndeep/*.txt eol=crlf\n"}},
     {"sub/only.txt", "sub/deep/only.txt", "sub/deep/x.txt", "deep/x.txt"}},
    {"Macro",
     {{".gitattributes", "[attr]windows text eol=crlf\n*.win windows\n*.not -windows\n"}},
     {"a.win", "b.not"}},
    {"MacroOnlyAtTheTop", {{"sub/.gitattributes", "[attr]mine -text\n*.m mine\n"}}, {"sub/a.m"}},
    {"BinaryBuiltIn", {{".gitattributes", "*.png binary\n"}}, {"a.png"}},
    {"BinaryAndTextOnOneLine",
     {{".gitattributes", "*.a binary text\n*.b text binary\n"}},
     {"x.a", "x.b"}},
    {"BinaryRedefined", {{".gitattributes", "[attr]binary -diff\n*.png binary\n"}}, {"a.png"}},
    {"Unspecified", {{".gitattributes", "*.txt -text\nsub/*.txt !text\n"}}, {"a.txt", "sub/b.txt"}},
    {"InfoAttributesOverEveryFile",
     {{".gitattributes", "*.txt eol=lf\n"},
      {"sub/.gitattributes", "*.txt text\n"},
      {".git/info/attributes", "*.txt eol=crlf -text\n"}},
     {"a.txt", "sub/b.txt"}},
    {"TrailingSlashMatchesNoFile", {{".gitattributes", "sub/ -text\nsub -diff\n"}}, {"sub/a"}},
    {"NegativePatternIgnored", {{".gitattributes", "!*.txt -text\n"}}, {"a.txt"}},
    {"Classes",
     {{".gitattributes", "[ab]?.c -text\n[!x]*.d eol=crlf\n[[:digit:]]*.e -diff\n"}},
     {"aq.c", "cq.c", "y.d", "x.d", "1.e", "a.e"}},
    {"OldCrlf", {{".gitattributes", "*.old -crlf\n*.in crlf=input\n"}}, {"a.old", "b.in"}},
    {"QuotedPattern",
     {{".gitattributes", "\"with space.txt\" -text\n\"tab\\there\" eol=crlf\n"}},
     {"with space.txt", "tab\there"}},
    {"CommentsBlanksAndWindowsLines",
     {{".gitattributes", "\xEF\xBB\xBF# a comment\r\n\r\n  *.x -text\r\n\t*.y\teol=crlf\r\n"}},
     {"a.x", "b.y"}},
    {"InvalidNameDropsTheLine",
     {{".gitattributes", "*.x -text bad~name\n*.y eol=crlf\n"}},
     {"a.x", "b.y"}},
    {"OneStarBeforeASlash",
     {{".gitattributes", "*/b.txt -text\nd*/*/e -diff\n"}},
     {"a/b.txt", "a/c/b.txt", "b.txt", "dx/y/e", "dx/e"}},
    {"EscapedCharacters",

     {{".gitattributes", "\\#hash -text\n\\*star eol=crlf\n"}},
     {"#hash", "*star", "xstar"}},
};

INSTANTIATE_TEST_SUITE_P(Table, GitAttributesTest, ::testing::ValuesIn(attributesCases),
                         test_support::rowName);

// Patterns of many stars against long names, which git itself takes minutes over: each is
// answered at once, a star's tries cut short once the rest of the pattern cannot match.
TEST(AttributePatternTest, AnswersPatternsOfManyStarsAtOnce)
{
    const std::string letters(60, 'a');
    const std::string stars = "*a*a*a*a*a*a*a*a*a*a*a*";
    // The letters hold no 'b', so no way of sharing them out among the stars can match. Trying
    // every way before saying so is what would take so long.
    EXPECT_FALSE(attributePatternMatches(stars + "b", letters));
    EXPECT_TRUE(attributePatternMatches(stars + "a", letters));
    // The same stars as one folder name of a path, between parts that match literally; the next
    // line makes that middle part fail.
    EXPECT_TRUE(attributePatternMatches("x/" + stars + "/c", "x/" + letters + "/c"));
    EXPECT_FALSE(attributePatternMatches("x/" + stars + "b/c", "x/" + letters + "/c"));
    EXPECT_FALSE(attributePatternMatches("**/" + stars + "b", "x/y/z/" + letters));
}

// A file's declared line end, read as EditorConfig's own command reads it.
struct EditorConfigCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> paths;
};

class EditorConfigTest : public ::testing::TestWithParam<EditorConfigCase> {
protected:
    test_support::ScratchDirectory scratch;
};

TEST_P(EditorConfigTest, IsReadAsTheEditorConfigCoreReadsIt)
{
    // Tells of the library this program was built with; the command asked for next is installed
    // separately, so each has its own skip.
    if (!CORVALE_READS_EDITORCONFIG) {
        GTEST_SKIP() << "built without EditorConfig's core library (libeditorconfig-dev)";
    }
    if (!outputOf("editorconfig --version >/dev/null")) {
        GTEST_SKIP() << "the editorconfig command is not installed (.ci/install-deps test)";
    }
    for (const auto& [path, content] : GetParam().files) {
        fs::create_directories(fs::path("tree/" + path).parent_path());
        test_support::writeFile("tree/" + path, content);
    }
    for (const std::string& path : GetParam().paths) {
        fs::create_directories(fs::path("tree/" + path).parent_path());
        test_support::writeFile("tree/" + path, "a\r\n");
        // The editorconfig command takes full paths only, and both readers get the same one.
        const std::string absolute = (fs::current_path() / "tree" / path).string();
        const std::optional<std::string> said = outputOf("editorconfig '" + absolute + "'");
        ASSERT_TRUE(said);
        // Stays none where the command names no line end, as for new.txt in the first row. The
        // reader must then give none too, not a default.
        std::optional<std::string> expected;
        constexpr std::string_view key = "end_of_line=";
        for (std::size_t at = 0; at < said->size();) {
            const std::size_t end = said->find('\n', at);
            const std::string line = said->substr(at, end - at);
            if (line.starts_with(key)) {
                expected = line.substr(key.size());
            }
            // Where the last line has no newline, `end` is npos, and npos + 1 would wrap to 0 and
            // start the output over.
            at = end == std::string::npos ? said->size() : end + 1;
        }
        const Outcome<std::optional<std::string>, EditorConfigProblem> read =
            editorConfigEndOfLine(absolute);
        // A problem in reading is kept apart from a file without a declaration, so this comes
        // before value() is looked at.
        ASSERT_TRUE(read.ok()) << read.problem().reason;
        EXPECT_EQ(read.value(), expected) << path;
    }
}

// The top file of each row says "root = true", so no .editorconfig in a folder above `tree` has a
// say. In RootEndsTheSearch, sub/a.txt gets no line end: the search stops at sub, whose only
// section is for *.md, and never reaches the crlf above it.
const EditorConfigCase editorConfigCases[] = {
    {"Sections",
     {{".editorconfig", "root = true\n[*.bat]\nend_of_line = crlf\n[*.{sh,py}]\nend_of_line = lf\n"
                        "[old/**.txt]\nend_of_line = cr\n"}},
     {"build.bat", "scripts/run.bat", "a.sh", "b.py", "old/x/y.txt", "new.txt"}},
    {"NearestFileFirst",
     {{".editorconfig", "root = true\n[*]\nend_of_line = crlf\n"},
      {"sub/.editorconfig", "[*.txt]\nend_of_line = lf\n"}},
     {"a.txt", "sub/a.txt", "sub/a.bat"}},
    {"RootEndsTheSearch",
     {{".editorconfig", "root = true\n[*]\nend_of_line = crlf\n"},
      {"sub/.editorconfig", "root = true\n[*.md]\nend_of_line = lf\n"}},
     {"sub/a.txt", "sub/b.md"}},
    {"PathSections",
     {{".editorconfig", "root = true\n[/top.txt]\nend_of_line = crlf\n[lib/*.c]\nend_of_line = "
                        "crlf\n"}},
     {"top.txt", "sub/top.txt", "lib/a.c", "lib/x/b.c"}},
};

INSTANTIATE_TEST_SUITE_P(Table, EditorConfigTest, ::testing::ValuesIn(editorConfigCases),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
