/*
 * Checks how terminal byte sequences are recognised and translated, one test case per table row.
 * Each row's bytes go first to sequenceState, prefix by prefix and then whole, and then to
 * keysFor, whose result must equal the row's keys. The cases share only the constant table, so a
 * new sequence needs just a new row.
 */
#include "dialogue/terminal_keys.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace corvale {
namespace {

struct Sequence {
    const char* name;
    std::string bytes;
    // What the editor gets for them.
    std::string keys;
};

class TerminalKeysTest : public ::testing::TestWithParam<Sequence> {};

// Each sequence is whole only at its last byte, and then gives the keys of its row.
TEST_P(TerminalKeysTest, GivesTheEditorTheFormItBindsOrNothing)
{
    const std::string& bytes = GetParam().bytes;
    // For the six bytes of "\033[1;5D" this tries lengths 1 to 5. The row "\033[[A" requires a
    // second '[' to leave the sequence open.
    for (std::size_t length = 1; length < bytes.size(); ++length) {
        EXPECT_EQ(sequenceState(std::string_view(bytes).substr(0, length)),
                  SequenceState::incomplete)
            << length;
    }
    // Rows with empty keys must be complete too: PageUp ends at its '~' although it gives the
    // editor nothing.
    EXPECT_EQ(sequenceState(bytes), SequenceState::complete);
    EXPECT_EQ(keysFor(bytes), GetParam().keys);
}

// Different spellings meet in one form: "\033[1~" and "\033[7~" both give "\033[H".
const Sequence sequences[] = {
    {"Up", "\033[A", "\033[A"},
    {"DownInApplicationMode", "\033OB", "\033[B"},
    {"Left", "\033[D", "\033[D"},
    {"Right", "\033OC", "\033[C"},
    {"HomeOfXterm", "\033[H", "\033[H"},
    {"HomeOfTheLinuxConsole", "\033[1~", "\033[H"},
    {"HomeOfRxvt", "\033[7~", "\033[H"},
    {"EndInApplicationMode", "\033OF", "\033[F"},
    {"EndOfTheLinuxConsole", "\033[4~", "\033[F"},
    {"Delete", "\033[3~", "\033[3~"},
    {"CtrlLeft", "\033[1;5D", "\033b"},
    {"CtrlRight", "\033[1;5C", "\033f"},
    {"AltLeft", "\033[1;3D", "\033b"},
    {"AltRight", "\033[1;3C", "\033f"},
    {"AltLeftOfRxvt", "\033\033[D", "\033b"},
    {"CtrlRightOfRxvt", "\033Oc", "\033f"},
    {"AltB", "\033b", "\033b"},
    {"ShiftLeft", "\033[1;2D", ""},
    {"CtrlUp", "\033[1;5A", ""},
    {"ShiftUp", "\033[1;2A", ""},
    {"CtrlHome", "\033[1;5H", ""},
    {"PageUp", "\033[5~", ""},
    {"PageDown", "\033[6~", ""},
    {"Insert", "\033[2~", ""},
    {"CtrlDelete", "\033[3;5~", ""},
    {"F1", "\033OP", ""},
    {"F5", "\033[15~", ""},
    {"F12", "\033[24~", ""},
    {"F1OfTheLinuxConsole", "\033[[A", ""},
    {"BracketedPasteStart", "\033[200~", ""},
    {"UnknownWithIntermediates", "\033[?1;2$y", ""},
};

// GoogleTest needs the names from rowName to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, TerminalKeysTest, ::testing::ValuesIn(sequences),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
