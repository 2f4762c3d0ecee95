// Pasted text: sanitised, line ends as CR, bracketed only when the program asked.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "core/terminal/paste_sanitizer.h"
#include "core/terminal/terminal_emulator.h"

using namespace ostrel;

// Cleaning works on characters, not on whole escape sequences: only the ESC goes, so "[31m" stays
// as harmless-looking text. CR LF has to be taken as a pair before single LFs are turned into CR,
// or it would give two line ends. U+009B is the one-character form of ESC [, which is why C1
// controls go too.
TEST(PasteSanitizer, Table) {
    struct Case {
        const char* name;
        QString in;
        QString out;
    } cases[] = {
        {"plain text", "ls -la", "ls -la"},
        {"LF becomes CR", "a\nb\n", "a\rb\r"},
        {"CRLF becomes one CR", "a\r\nb\r\n", "a\rb\r"},
        {"lone CR stays", "a\rb", "a\rb"},
        {"LF CR is two line ends", "a\n\rb", "a\r\rb"},
        {"tab stays", "a\tb", "a\tb"},
        {"ESC is removed", "a\x1b[31mred", "a[31mred"},
        {"a paste cannot end the bracket", "x\x1b[201~; rm -rf ~\n", "x[201~; rm -rf ~\r"},
        {"other C0 controls are removed", QString::fromUtf8("a\x01\x03\x04\x07\x08\x7f" "b"),
         "ab"},
        {"NUL is removed", QString::fromUtf8("a\0b", 3), "ab"},
        {"C1 controls are removed", QString::fromUtf8("a\xc2\x9b" "31m"), "a31m"},
        {"non-ASCII text stays", QString::fromUtf8("zażółć 中文 🎉"),
         QString::fromUtf8("zażółć 中文 🎉")},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizePaste(c.in), c.out);
    }
}

// The text is cleaned first and the markers are put round the result, so the ESC bytes of the
// markers survive while an end marker inside the text loses its own. If cleaning leaves nothing,
// the result is empty even in bracketed mode, with no bare pair of markers.
TEST(EmulatorPaste, BracketedOnlyWhenTheProgramAskedForIt) {
    struct Case {
        const char* name;
        QByteArray modes;
        QString text;
        QByteArray expected;
    } cases[] = {
        {"without bracketed paste", {}, "echo a\necho b\n", "echo a\recho b\r"},
        {"with bracketed paste", "\x1b[?2004h", "echo a\necho b\n",
         "\x1b[200~echo a\recho b\r\x1b[201~"},
        {"bracketed paste turned off again", "\x1b[?2004h\x1b[?2004l", "x\n", "x\r"},
        {"an injected end of paste is defused", "\x1b[?2004h", "a\x1b[201~b",
         "\x1b[200~a[201~b\x1b[201~"},
        {"nothing left after cleaning", "\x1b[?2004h", "\x1b\x1b\x07", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator emu;
        emu.write(c.modes);
        EXPECT_EQ(emu.pasteBytes(c.text), c.expected);
    }
}
