/*
 * Checks shownOnTerminal in two independent ways: against the exact text expected, and by giving
 * that text to bash as a shell word and comparing what printf writes with the original bytes. One
 * table drives both parameterised tests. Random names take the same way through readByBash, and a
 * small UTF-8 decoder also looks for control characters left in the shown text. The tests that
 * need bash are skipped where it is not installed; the table comparison still runs.
 */
#include "dialogue/shown_name.h"

#include "test_support.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup
using namespace std::string_literals;

struct ShownCase {
    const char* name;
    // A std::string, so that a row can hold a NUL: "a\0b"s has three bytes, where the same literal
    // without the suffix would end at the first NUL.
    std::string bytes;
    std::string shown;
};

class ShownNameTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownNameTest, ShowsTheNameAsLsDoesOnATerminal)
{
    EXPECT_EQ(shownOnTerminal(GetParam().bytes), GetParam().shown);
}

// What bash makes of `words` given to printf, each followed by a NUL byte.
std::string readByBash(const std::vector<std::string>& words)
{
    // printf uses its format again for each further argument, so the words a and b come out as a,
    // NUL, b, NUL.
    std::string script = "printf '%s\\0'";
    for (const std::string& word : words) {
        // Added without quoting, since the word's own quoting is under test: a bare blank in it
        // would make two arguments of one name.
        script += ' ' + word;
    }
    return test_support::outputOf({"bash", "-c", script});
}

TEST_P(ShownNameTest, ReadsBackAsTheNameInBash)
{
    if (!test_support::onPath("bash")) {
        GTEST_SKIP() << "bash (Debian: bash) is not installed";
    }
    if (GetParam().bytes.find('\0') != std::string::npos) {
        GTEST_SKIP() << "no shell word holds a NUL byte";
    }
    EXPECT_EQ(readByBash({GetParam().shown}), GetParam().bytes + '\0');
}

// Bash joins adjacent quoted pieces into one word, so a name can change its quoting midway. In
// SetsTheTitle the pieces are 'a', $'\033', ']0;x', $'\a' and '.txt'. Bytes that form no valid
// UTF-8 are expected in octal, so E9 alone becomes \351.
const ShownCase shownCases[] = {
    {"Plain", "notes.txt", "notes.txt"},
    {"PunctuationNoShellTakes", "a-b_c.d+e,f=g%h@i:j/", "a-b_c.d+e,f=g%h@i:j/"},
    {"Blanks", "New Text Document.txt", "'New Text Document.txt'"},
    {"Dollar", "$HOME", "'$HOME'"},
    {"Wildcards", "*?[a]", "'*?[a]'"},
    {"TildeAndHash", "~a#b", "'~a#b'"},
    {"Operators", "a&b|c;d<e>f(g){h}^i!j`k\\l", R"('a&b|c;d<e>f(g){h}^i!j`k\l')"},
    {"DoubleQuotes", "say \"hi\"", "'say \"hi\"'"},
    {"SingleQuoteInDoubleQuotes", "it's a.txt", "\"it's a.txt\""},
    {"LoneSingleQuote", "'", "\"'\""},
    {"SingleQuoteWithDollar", "it's $5", R"('it'\''s $5')"},
    {"SingleQuoteWithBang", "it's!", R"('it'\''s!')"},
    {"Empty", "", "''"},
    {"ClearsTheScreen", "\033[2J", R"($'\033''[2J')"},
    {"SetsTheTitle", "a\033]0;x\a.txt", R"('a'$'\033'']0;x'$'\a''.txt')"},
    {"LineEndForgingALine", "a.txt\nb.txt: 1 CR LF", R"('a.txt'$'\n''b.txt: 1 CR LF')"},
    {"NamedEscapes", "\a\b\t\n\v\f\r", R"($'\a\b\t\n\v\f\r')"},
    {"OtherControlsInOctal", "\001\037", R"($'\001\037')"},
    {"Delete", "a\177", R"('a'$'\177')"},
    {"SingleQuoteBesideAControl", "'\n'", R"(\'$'\n'\')"},
    {"NulByte", "a\0b"s, R"('a'$'\000''b')"},
    // U+009B, the one-byte CSI of eight-bit terminals, written as UTF-8.
    {"C1ControlAsUtf8", "a\xc2\x9b", R"('a'$'\302\233')"},
    {"C1ControlFirst", "\xc2\x80z", R"($'\302\200''z')"},
    {"FirstPrintableAfterC1", "a\xc2\xa0z", "a\xc2\xa0z"},
    {"Utf8Letters", "caf\xc3\xa9-\xe4\xb8\xad-\xf0\x9f\x98\x80.txt",
     "caf\xc3\xa9-\xe4\xb8\xad-\xf0\x9f\x98\x80.txt"},
    {"Utf8LettersWithABlank", "\xc3\xa9 t\xc3\xa9", "'\xc3\xa9 t\xc3\xa9'"},
    {"Latin1Byte", "caf\xe9.txt", R"('caf'$'\351''.txt')"},
    {"OverlongSlash", "\xc0\xaf", R"($'\300\257')"},
    // U+00E9 in three bytes, where two are its form.
    {"OverlongLetter", "\xe0\x83\xa9", R"($'\340\203\251')"},
    {"Surrogate", "\xed\xa0\x80", R"($'\355\240\200')"},
    {"CutShort", "\xe4\xb8", R"($'\344\270')"},
    {"PastTheLastCodePoint", "\xf4\x90\x80\x80", R"($'\364\220\200\200')"},
    {"LoneContinuationByte", "a\x80", R"('a'$'\200')"},
};

// Both TEST_P bodies run for each row, so a new row must give the exact text and also read back in
// bash.
INSTANTIATE_TEST_SUITE_P(Table, ShownNameTest, ::testing::ValuesIn(shownCases),
                         test_support::rowName);

// A name is its view's bytes alone: a character cut short at the view's end is not completed by
// the bytes after it.
TEST(ShownNameView, ACharacterCutShortAtTheEndOfTheViewIsEscaped)
{
    // The view holds a, E4 and B8, while AD still follows in memory; reading past the view would
    // find a whole character. E4 is 344 in octal and B8 is 270.
    const std::string longer = "a\xe4\xb8\xad";
    EXPECT_EQ(shownOnTerminal(std::string_view(longer).substr(0, 3)), "'a'$'\\344\\270'");
}

// Whether `text` is valid UTF-8 (no overlong form, surrogate or code point past U+10FFFF) without
// a control character (C0, DEL, C1); decoded here, so that no locale need be installed.
bool utf8WithoutControls(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // Zero marks a byte that cannot start a character: 80 to BF only continue one, C0 and C1
        // could only start overlong forms, and F5 upwards would pass U+10FFFF.
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xc2 ? 0
                                   : lead < 0xe0 ? 2
                                   : lead < 0xf0 ? 3
                                   : lead < 0xf5 ? 4
                                                 : 0;
        // Checked before the continuation bytes are read, so the index at + k below stays inside
        // the text. A zero length must also stop here, or the loop would never advance.
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        // The shift leaves the lead's payload bits: 1F for two bytes, 0F for three, 07 for four.
        // C3 A9 gives 3, then 3 * 64 + 29 hex = E9.
        std::uint32_t point = length == 1 ? lead : lead & (0x7fU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[at + k]);
            if ((next & 0xc0U) != 0x80U) {
                return false;
            }
            point = (point << 6U) | (next & 0x3fU);
        }
        // Indexed by length, the smallest code point that needs that many bytes. E0 83 A9 decodes
        // to E9, below 800, so it is refused as overlong.
        constexpr std::array<std::uint32_t, 5> least{0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff) ||
            point < 0x20 || (point >= 0x7f && point <= 0x9f)) {
            return false;
        }
        at += length;
    }
    return true;
}

// Random names, of bytes of every value but NUL and of UTF-8 characters, are shown as UTF-8
// without a control, and bash reads each back as the name.
TEST(ShownNameRoundTrip, RandomNamesAreShownWithoutControlsAndReadBackByBash)
{
    if (!test_support::onPath("bash")) {
        GTEST_SKIP() << "bash (Debian: bash) is not installed";
    }
    // Random single bytes seldom form whole characters, so some are drawn ready made. C2 85 is
    // U+0085, a C1 control that must come out escaped.
    const std::vector<std::string> characters = {
        "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xc2\x85", "'", " "};
    // The fixed seed repeats the same names on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20240229);
    std::uniform_int_distribution<int> length(0, 12);
    // Draws 1 to 261: up to 255 is a single byte, never NUL, and 256 to 261 pick one of the six
    // characters.
    std::uniform_int_distribution<int> pick(1, 255 + static_cast<int>(characters.size()));
    std::vector<std::string> names;
    std::vector<std::string> shown;
    std::string expected;
    constexpr int count = 400;
    for (int number = 0; number < count; ++number) {
        std::string name;
        for (int left = length(random); left > 0; --left) {
            const int picked = pick(random);
            name += picked <= 255 ? std::string(1, static_cast<char>(picked))
                                  : characters[static_cast<std::size_t>(picked - 256)];
        }
        names.push_back(name);
        shown.push_back(shownOnTerminal(name));
        expected += name + '\0';
        EXPECT_TRUE(utf8WithoutControls(shown.back())) << shown.back();
    }
    // One bash reads all 400 words. The names hold no NUL, so each NUL in the output ends exactly
    // one name.
    const std::string read = readByBash(shown);
    ASSERT_EQ(read.size(), expected.size()) << read;
    std::size_t start = 0;
    for (std::size_t number = 0; number < names.size(); ++number) {
        const std::size_t end = read.find('\0', start);
        // Must stop the test here: with npos, end + 1 would wrap to 0 and the search would start
        // over.
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(read.substr(start, end - start), names[number]) << shown[number];
        start = end + 1;
    }
}

}  // namespace
}  // namespace corvale
