// What the terminal answers back to the host: queries in live output are answered, those in
// replayed history never; strings split across chunks still count as one.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <string>

#include "core/terminal/terminal_emulator.h"

using namespace ostrel;

// Sends each query twice to the same terminal, first as replay and then live. The second pass
// shows that the query is one the terminal does answer, so the silence before came from the replay
// flag.
TEST(EmulatorReplies, QueriesInReplayedOutputAreNotAnswered) {
    struct Case {
        const char* name;
        QByteArray query;
        QByteArray answer;  // what live output gets back (cursor at the top left)
    } cases[] = {
        {"device status (cursor position)", "\x1b[6n", "\x1b[1;1R"},
        {"device status (ok)", "\x1b[5n", "\x1b[0n"},
        {"primary device attributes", "\x1b[c", "\x1b[?1;2c"},
        {"secondary device attributes", "\x1b[>c", "\x1b[>0;100;0c"},
        {"mode report", "\x1b[?2004$p", "\x1b[?2004;2$y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator emu;
        emu.write(c.query, true);
        EXPECT_EQ(emu.takeReplies(), QByteArray());
        // The suppressed answer is still counted by its length, 6 for ESC [1;1R. Taking the count
        // resets it, so it is 0 again after the live query.
        EXPECT_EQ(emu.takeDroppedReplyChars(), int(c.answer.size()));

        emu.write(c.query, false);
        EXPECT_EQ(emu.takeReplies(), c.answer);
        EXPECT_EQ(emu.takeDroppedReplyChars(), 0);
    }
}

// The live query is asked on row 2 after the four characters of "now ", hence 2;5. It must give
// just its own answer although replayed queries surround it.
TEST(EmulatorReplies, ReplayAndLiveChunksKeepTheirOwnFlags) {
    TerminalEmulator emu;
    emu.write("history \x1b[6n", true);
    emu.write("\r\nnow \x1b[6n", false);
    emu.write("\x1b[5n", true);
    EXPECT_EQ(emu.takeReplies(), "\x1b[2;5R");
    // The first replayed query comes after "history " (8 characters), so its dropped answer is ESC
    // [1;9R, 6 characters. The last would have been ESC [0n, 4 more, making 10.
    EXPECT_EQ(emu.takeDroppedReplyChars(), int(strlen("\x1b[1;9R")) + 4);
}

// The query (DECRQSS, asking for the current text attributes) is complete only with the second
// chunk, and the replay flag must still apply then. The same two chunks sent live are answered,
// which shows that the split itself does not stop the reply.
TEST(EmulatorReplies, AStatusStringQuerySplitAcrossReplayChunksIsNotAnswered) {
    TerminalEmulator emu;
    emu.write("\x1bP$q", true);
    emu.write("m\x1b\\", true);
    EXPECT_TRUE(emu.takeReplies().isEmpty());

    emu.write("\x1bP$q", false);
    emu.write("m\x1b\\", false);
    const QByteArray reply = emu.takeReplies();
    // Only the start is compared: 1$r marks a valid request, and what follows depends on the
    // current attributes.
    EXPECT_TRUE(reply.startsWith("\x1bP1$r")) << reply.toStdString();
}

// libvterm crashed formatting its answer to a status request it does not know.
TEST(EmulatorReplies, StatusRequestsItDoesNotKnowAreIgnored) {
    // A request counts as known only if it matches in full: "m" is answered, "mx" is not. In the
    // last row a new string starts before the first has ended; the first is given up and the
    // second answered.
    struct Case {
        QByteArray request;
        QByteArray answerStart;  // empty: no answer
    } cases[] = {
        {"\x1bP$qm\x1b\\", "\x1bP1$r"},
        {"\x1bP$q q\x07", "\x1bP1$r"},
        {"\x1bP$qx\x1b\\", {}},
        {"\x1bP$qmx\x07", {}},
        {"\x1bP$q q \x1b\\", {}},
        {"\x1bP$q\xef\xbc\xa1\x1b\\", {}},
        {"\x1bP$qx\x1bP$qm\x1b\\", "\x1bP1$r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.toStdString());
        TerminalEmulator emu;
        // The text behind the request shows that the parser has left the string: row 0 must hold
        // "after" and no remains of the request.
        emu.write(c.request + "after");
        const QByteArray reply = emu.takeReplies();
        // The empty case needs its own check, because startsWith() is true for an empty prefix
        // whatever the reply is.
        if (c.answerStart.isEmpty())
            EXPECT_TRUE(reply.isEmpty()) << reply.toStdString();
        else
            EXPECT_TRUE(reply.startsWith(c.answerStart)) << reply.toStdString();
        EXPECT_EQ(emu.rowText(0), QStringLiteral("after"));
    }
}

// A report would send text chosen by the output back to the program as if it had been typed. So
// clipboard reads (OSC 52 with "?") and title reports (CSI 21t and 20t) get no answer, while
// setting the title still works.
TEST(EmulatorReplies, ClipboardReadsAndTitleReportsAreNeverAnswered) {
    TerminalEmulator emu;
    emu.write("\x1b]2;secret title\x07");
    emu.write("\x1b]52;c;?\x07\x1b]52;p;?\x1b\\");
    emu.write("\x1b[21t\x1b[20t\x1b]l\x1b\\");
    EXPECT_TRUE(emu.takeReplies().isEmpty());
    EXPECT_EQ(emu.title(), QStringLiteral("secret title"));
}

// Mode 1004 asks for focus reports. The bytes are returned to the caller and not queued among the
// replies.
TEST(EmulatorReplies, FocusChangesAreReportedOnlyWhenAsked) {
    TerminalEmulator emu;
    EXPECT_TRUE(emu.focusBytes(false).isEmpty());
    EXPECT_TRUE(emu.focusBytes(true).isEmpty());
    emu.write("\x1b[?1004h");
    EXPECT_EQ(emu.focusBytes(false), "\x1b[O");
    EXPECT_EQ(emu.focusBytes(true), "\x1b[I");
    EXPECT_TRUE(emu.takeReplies().isEmpty());
}

TEST(EmulatorReplies, MouseReportsInTheModeTheProgramAskedFor) {
    TerminalEmulator emu;
    EXPECT_FALSE(emu.wantsMouse());
    // 1000 turns on button reports and 1006 selects their SGR form; wantsMouse() is false until a
    // program asks.
    emu.write("\x1b[?1000h\x1b[?1006h");
    EXPECT_TRUE(emu.wantsMouse());
    // Arguments are row and column from 0, the report has column and row from 1: row 2, column 4
    // becomes 5;3. Button 1 is sent as 0, and the final letter is M for a press, m for a release.
    EXPECT_EQ(emu.mouseButtonBytes(2, 4, 1, true, VTERM_MOD_NONE), "\x1b[<0;5;3M");
    EXPECT_EQ(emu.mouseButtonBytes(2, 4, 1, false, VTERM_MOD_NONE), "\x1b[<0;5;3m");
}

// Tries every cut that leaves both chunks non-empty, including the one between the ESC and the
// backslash of the terminator. The text around the sequence must join up on the row, so no byte of
// the title is printed.
TEST(EmulatorTitle, AnOscTitleSplitAcrossChunksSetsTheTitle) {
    const QByteArray sequences[] = {"\x1b]0;hello world\x07", "\x1b]2;hello world\x1b\\"};
    for (const QByteArray& seq : sequences) {
        for (qsizetype cut = 1; cut < seq.size(); ++cut) {
            SCOPED_TRACE(seq.toHex(' ').toStdString() + " cut at " + std::to_string(cut));
            TerminalEmulator emu;
            emu.write("before " + seq.left(cut));
            EXPECT_EQ(emu.takeTitleChange(), std::nullopt);
            emu.write(seq.mid(cut) + "after");
            EXPECT_EQ(emu.takeTitleChange(), QStringLiteral("hello world"));
            // Taking the change clears it, so one title is reported once; title() keeps its value.
            EXPECT_EQ(emu.takeTitleChange(), std::nullopt);
            EXPECT_EQ(emu.title(), QStringLiteral("hello world"));
            EXPECT_EQ(emu.rowText(0), QStringLiteral("before after"));
        }
    }
}

// The middle chunk has no escape byte at all, so it belongs to the title only through state kept
// from the chunk before.
TEST(EmulatorTitle, TitleSplitOverThreeChunks) {
    TerminalEmulator emu;
    emu.write("\x1b]2;one ");
    emu.write("two ");
    emu.write("three\x07");
    EXPECT_EQ(emu.title(), QStringLiteral("one two three"));
}
