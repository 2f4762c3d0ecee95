// Output from the server: answers to queries (dropped during replay), strings split across
// chunks, titles, and batching under a flood.

#include <QElapsedTimer>
#include <QTimer>

#include "core/terminal/string_holdback.h"
#include "terminal_test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

struct Dropped {
    explicit Dropped(TerminalView& view) {
        QObject::connect(&view, &TerminalView::replyDropped,
                         [this](int chars) { counts.push_back(chars); });
    }
    std::vector<int> counts;
};

}  // namespace

TEST(TerminalReplies, QueriesInReplayedOutputAreNotAnswered) {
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
        TerminalView view;
        Sent sent(view);
        Dropped dropped(view);

        feedAndParse(view, c.query, true);
        EXPECT_TRUE(sent.items.empty());
        EXPECT_EQ(dropped.counts, std::vector<int>{int(c.answer.size())});

        feedAndParse(view, c.query, false);
        ASSERT_EQ(sent.items.size(), 1u);
        EXPECT_EQ(sent.items[0].first, c.answer);
        EXPECT_EQ(sent.items[0].second, TerminalInputOrigin::reply);
        EXPECT_EQ(dropped.counts.size(), 1u);
    }
}

TEST(TerminalReplies, ReplayAndLiveChunksKeepTheirOwnFlags) {
    TerminalView view;
    Sent sent(view);
    Dropped dropped(view);
    // Fed back to back and parsed in one go: only the live query is answered.
    view.feed("history \x1b[6n", true);
    view.feed("\r\nnow \x1b[6n", false);
    view.feed("\x1b[5n", true);
    parsed(view);
    ASSERT_EQ(sent.items.size(), 1u);
    EXPECT_EQ(sent.items[0].first, "\x1b[2;5R");
    EXPECT_EQ(dropped.counts, (std::vector<int>{int(strlen("\x1b[1;9R")), 4}));
}

TEST(TerminalReplies, AStatusStringQuerySplitAcrossReplayChunksIsNotAnswered) {
    TerminalView view;
    Sent sent(view);
    view.feed("\x1bP$q", true);
    view.feed("m\x1b\\", true);
    parsed(view);
    EXPECT_TRUE(sent.items.empty());

    view.feed("\x1bP$q", false);
    view.feed("m\x1b\\", false);
    parsed(view);
    ASSERT_EQ(sent.items.size(), 1u);
    EXPECT_TRUE(sent.items[0].first.startsWith("\x1bP1$r")) << sent.items[0].first.toStdString();
}

TEST(TerminalReplies, ClipboardReadsAndTitleReportsAreNeverAnswered) {
    TerminalView view;
    Sent sent(view);
    feedAndParse(view, "\x1b]2;secret title\x07");
    feedAndParse(view, "\x1b]52;c;?\x07\x1b]52;p;?\x1b\\");
    feedAndParse(view, "\x1b[21t\x1b[20t\x1b]l\x1b\\");
    EXPECT_TRUE(sent.items.empty());
    EXPECT_EQ(view.title(), QStringLiteral("secret title"));
}

TEST(TerminalReplies, FocusChangesAreReportedOnlyWhenAsked) {
    QWidget window;
    auto* view = new TerminalView(&window);
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    settle();
    Sent sent(*view);
    other->setFocus();
    view->setFocus();
    settle();
    EXPECT_TRUE(sent.items.empty());

    feedAndParse(*view, "\x1b[?1004h");
    other->setFocus();
    view->setFocus();
    settle();
    EXPECT_EQ(sent.all(), "\x1b[O\x1b[I");
}

TEST(TerminalTitle, AnOscTitleSplitAcrossChunksSetsTheTitle) {
    const QByteArray sequences[] = {"\x1b]0;hello world\x07", "\x1b]2;hello world\x1b\\"};
    for (const QByteArray& seq : sequences) {
        for (qsizetype cut = 1; cut < seq.size(); ++cut) {
            SCOPED_TRACE(seq.toHex(' ').toStdString() + " cut at " + std::to_string(cut));
            TerminalView view;
            QStringList titles;
            QObject::connect(&view, &TerminalView::titleChanged,
                             [&](const QString& t) { titles << t; });
            view.feed("before " + seq.left(cut));
            parsed(view);
            EXPECT_TRUE(titles.isEmpty());
            view.feed(seq.mid(cut) + "after");
            parsed(view);
            EXPECT_EQ(titles, QStringList{"hello world"});
            EXPECT_EQ(view.title(), QStringLiteral("hello world"));
            EXPECT_EQ(view.rowText(0), QStringLiteral("before after"));
        }
    }
}

TEST(TerminalTitle, TitleSplitOverThreeChunks) {
    TerminalView view;
    view.feed("\x1b]2;one ");
    view.feed("two ");
    view.feed("three\x07");
    parsed(view);
    EXPECT_EQ(view.title(), QStringLiteral("one two three"));
}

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
    const QByteArray chunk(64 * 1024, 'A');
    for (int i = 0; i < 5; ++i) holdback.push(chunk, false, sink);
    EXPECT_GT(passed, StringHoldback::kMaxHeld);
    EXPECT_LE(holdback.heldSize(), StringHoldback::kMaxHeld);
}

TEST(TerminalOutput, SplitUtf8AndEscapeSequencesArriveWhole) {
    TerminalView view;
    const QByteArray text = "\x1b[1;31m\xe4\xb8\xad\xe6\x96\x87 ok\x1b[0m";
    for (char c : text) view.feed(QByteArray(1, c));
    parsed(view);
    EXPECT_EQ(view.rowText(0), QString::fromUtf8("中文 ok"));
}

TEST(TerminalOutput, AFloodIsParsedInSlicesThatLetTheWindowBreathe) {
    CountingView view;
    layOut(view, 80, 24);
    QByteArray line;
    for (int i = 0; i < 8; ++i) line += "\x1b[1;3" + QByteArray::number(i % 8) + "mcoloured\x1b[0m ";
    line += "\r\n";
    QByteArray flood;
    while (flood.size() < 12 * 1024 * 1024) flood += line;
    const int paintsBefore = view.paints;

    // A timer that should fire every 10 ms; the longest gap shows how long the UI froze.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(10);
    view.feed(flood);
    parsed(view);
    const qint64 elapsed = clock.elapsed();
    ticker.stop();

    EXPECT_EQ(view.rowText(22), QStringLiteral("coloured coloured coloured coloured coloured coloured "
                                               "coloured coloured"));
    EXPECT_EQ(view.scrollbackSize(), TerminalView::kScrollbackLines);
    EXPECT_LT(longestGap, 100) << "the event loop stalled";
    const int paints = view.paints - paintsBefore;
    EXPECT_GE(paints, 2);
    EXPECT_LE(paints, elapsed / 16 + 3) << "more than one paint per frame";
}

TEST(TerminalOutput, TypingEchoRepaintsOnlyTheCursorRow) {
    CountingView view;
    layOut(view, 80, 24);
    feedAndParse(view, "$ ");
    QTest::qWait(40);
    view.painted = QRegion();
    feedAndParse(view, "x");
    QTest::qWait(40);
    EXPECT_EQ(view.painted.boundingRect(),
              QRect(0, view.cellRect(0, 0).y(), view.width(), view.cellRect(0, 0).height()));
}
