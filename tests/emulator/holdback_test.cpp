// Strings in the output (titles, status queries) reach the parser whole, however the
// output was cut.

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <utility>
#include <vector>

#include "core/terminal/string_holdback.h"

using namespace ostrel;

// Cuts each stream in three at every pair of positions, with 0 and the full size included, so
// empty chunks are pushed too. The pieces handed out must join to the same bytes, leave nothing
// held, and each pass holdbackPoint() as complete by itself.
TEST(StringHoldback, PiecesNeverSplitAString) {
    const QByteArray streams[] = {
        "plain \x1b[1mbold\x1b[0m\r\n",
        "a\x1b]0;title\x07" "b\x1b]2;other\x1b\\c",
        "\x1bP$qm\x1b\\ text \x1bP+q544e\x1b\\",
        "\x1b]0;cancelled\x18 after",
        "\x1b]0;aborted\x1b[31m red",
        QByteArray("\xe4\xb8\xad\x1b]2;\xe6\x96\x87\x07\xe5\xad\x97"),
    };
    for (const QByteArray& stream : streams) {
        for (qsizetype a = 0; a <= stream.size(); ++a) {
            for (qsizetype b = a; b <= stream.size(); ++b) {
                StringHoldback holdback;
                QByteArray out;
                std::vector<QByteArray> pieces;
                auto sink = [&](const char* data, qsizetype size, bool) {
                    pieces.emplace_back(data, size);
                    out.append(data, size);
                };
                holdback.push(stream.left(a), false, sink);
                holdback.push(stream.mid(a, b - a), false, sink);
                holdback.push(stream.mid(b), false, sink);
                SCOPED_TRACE(stream.toHex(' ').toStdString() + " cuts " + std::to_string(a) +
                             "," + std::to_string(b));
                EXPECT_EQ(out, stream);
                EXPECT_EQ(holdback.heldSize(), 0);
                for (const QByteArray& piece : pieces)
                    EXPECT_EQ(detail::holdbackPoint(piece.constData(), piece.size()), piece.size())
                        << piece.toHex(' ').toStdString();
            }
        }
    }
}

// "old" passes at once, while the unfinished string waits for its end. The joined string keeps the
// replay flag of the chunk it began in, though its last bytes came live; "new" takes the flag of
// its own chunk.
TEST(StringHoldback, FlagsOfAStringJoinedFromTwoChunks) {
    StringHoldback holdback;
    std::vector<std::pair<QByteArray, bool>> pieces;
    auto sink = [&](const char* data, qsizetype size, bool replay) {
        pieces.emplace_back(QByteArray(data, size), replay);
    };
    holdback.push("old\x1bP$q", true, sink);
    holdback.push("m\x1b\\new", false, sink);
    EXPECT_EQ(pieces, (std::vector<std::pair<QByteArray, bool>>{
                          {"old", true}, {"\x1bP$qm\x1b\\", true}, {"new", false}}));
}

TEST(StringHoldback, AStringThatNeverEndsIsLetThroughPastTheLimit) {
    StringHoldback holdback;
    qsizetype passed = 0;
    auto sink = [&](const char*, qsizetype size, bool) { passed += size; };
    holdback.push("\x1b]52;c;", false, sink);
    EXPECT_EQ(passed, 0);
    // Five chunks of 65,536 bytes plus the 7 bytes of the opening make 327,687, so the test needs
    // kMaxHeld to be below that.
    const QByteArray chunk(64 * 1024, 'A');
    for (int i = 0; i < 5; ++i) holdback.push(chunk, false, sink);
    EXPECT_GT(passed, StringHoldback::kMaxHeld);
    EXPECT_LE(holdback.heldSize(), StringHoldback::kMaxHeld);
}
