/*
 * Checks the conversion of marked UTF-16, UTF-32 and UTF-8 text, and of plain bytes, to UTF-8
 * without a mark. A table gives each input with its expected output or failure, and one helper
 * feeds the input through a Utf8Stream in chosen pieces. The same rows run whole and then cut up,
 * so a result that depends on where a piece ends shows as a mismatch.
 */
#include "corvale/conversion/utf8.h"

#include "corvale/conversion/line_ends.h"

#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvale {
namespace {

using namespace std::string_literals;

struct Utf8Case {
    const char* name;
    std::string text;
    // The UTF-8 written, or where it fails, the errno value and the offset.
    std::string written;
    // Zero means the row is expected to succeed; otherwise `written` is ignored and only the error
    // and offset are compared.
    int error = 0;
    std::size_t offset = 0;
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

// What a text in pieces that end at `cuts` comes to through Utf8Stream: its UTF-8, or the
// problem as "error at offset".
std::string streamedAsUtf8(const std::string& text, const std::vector<std::size_t>& cuts)
{
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(text.data()),
                                           text.size());
    // The form is taken from the whole text, not from the first piece, so a cut inside the mark
    // cannot change which conversion is opened.
    Outcome<Utf8Stream, Utf8Problem> opened = Utf8Stream::open(textUnitOf(bytes));
    if (!opened.ok()) {
        return "not opened";
    }
    std::string written;
    std::size_t at = 0;
    // There is one piece more than there are cuts, and the last alone is flagged as the end. Cuts
    // must ascend, or `end - at` would wrap around.
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
        const std::size_t end =
            piece < cuts.size() ? std::min(cuts[piece], text.size()) : text.size();
        const Outcome<std::span<const std::byte>, Utf8Problem> converted =
            opened.value().convert(bytes.subspan(at, end - at), piece == cuts.size());
        if (!converted.ok()) {
            return std::to_string(converted.problem().error) + " at " +
                   std::to_string(converted.problem().offset);
        }
        written.append(reinterpret_cast<const char*>(converted.value().data()),
                       converted.value().size());
        at = end;
    }
    return written;
}

// What a case's text comes to, as streamedAsUtf8 puts it.
std::string expectedOf(const Utf8Case& row)
{
    return row.error == 0 ? row.written
                          : std::to_string(row.error) + " at " + std::to_string(row.offset);
}

TEST_P(Utf8Test, WritesEachFormAsUtf8WithoutAMark)
{
    const std::string& text = GetParam().text;
    if (!CORVALE_LOADS_LIBRARIES && textUnitOf(std::as_bytes(std::span(text))) != TextUnit::byte) {
        GTEST_SKIP() << "a static program cannot load the C library's conversions (gconv)";
    }
    EXPECT_EQ(streamedAsUtf8(text, {}), expectedOf(GetParam()));
}

// The `s` suffix keeps the zero bytes, which would otherwise end the string early. Some literals
// are split so that a hex escape does not swallow a following letter such as e. Failure offsets
// count from the start of the text, mark included: in UnpairedSurrogate, 2 bytes of mark and 2 of
// "a" put the lone half at 4.
const Utf8Case utf8Cases[] = {
    {"Utf16LittleEndian",
     "\xff\xfe\x0c\x01"
     "e\0\n\0"s,
     "\xc4\x8c"
     "e\n"},
    {"Utf16BigEndian", "\xfe\xff\x01\x0c\0e"s,
     "\xc4\x8c"
     "e"},
    {"Utf16SurrogatePair", "\xff\xfe\x3c\xd8\x89\xdf"s, "\xf0\x9f\x8e\x89"},
    {"Utf32LittleEndian", "\xff\xfe\0\0\x89\xf3\x01\0"s, "\xf0\x9f\x8e\x89"},
    {"Utf32BigEndian", "\0\0\xfe\xff\0\0\0a"s, "a"},
    {"Utf8MarkDropped", "\xef\xbb\xbf#!/bin/sh\n", "#!/bin/sh\n"},
    {"BytesKept", "caf\xc3\xa9 \xff\n", "caf\xc3\xa9 \xff\n"},
    {"Empty", "", ""},
    {"UnpairedSurrogate",
     "\xff\xfe"
     "a\0\x00\xd8"
     "b\0"s,
     "", EILSEQ, 4},
    {"UnitCutShort",
     "\xff\xfe"
     "a\0b"s,
     "", EILSEQ, 4},
};

INSTANTIATE_TEST_SUITE_P(Table, Utf8Test, ::testing::ValuesIn(utf8Cases), test_support::rowName);

// Cut anywhere, once or in pieces of one to five bytes, a text is written as it is whole.
TEST_P(Utf8Test, WritesPiecesAsTheWholeText)
{
    const std::string& text = GetParam().text;
    if (!CORVALE_LOADS_LIBRARIES && textUnitOf(std::as_bytes(std::span(text))) != TextUnit::byte) {
        GTEST_SKIP() << "a static program cannot load the C library's conversions (gconv)";
    }
    const std::string whole = expectedOf(GetParam());
    // Both ends are included, so an empty first piece and an empty last piece are tried too.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(streamedAsUtf8(text, {cut}), whole) << "cut at " << cut;
    }
    for (std::size_t size = 1; size <= 5; ++size) {
        std::vector<std::size_t> cuts;
        // Stopping short of the size leaves the remainder to the last piece: the 6 bytes of
        // Utf16SurrogatePair in fours give one cut at 4, right between the two halves of the pair.
        for (std::size_t cut = size; cut < text.size(); cut += size) {
            cuts.push_back(cut);
        }
        EXPECT_EQ(streamedAsUtf8(text, cuts), whole) << "pieces of " << size;
    }
}

}  // namespace
}  // namespace corvale
