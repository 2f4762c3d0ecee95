/*
 * Pins down the in-memory event log: how many lines it keeps, how a line is laid out, and how
 * control characters are escaped. Each test builds its own Diag, feeds it through log and reads it
 * back through lines, dump or a shipment, so no lines carry over from one test to the next.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/diag/diag.h"

using namespace ostrel;

TEST(Diag, KeepsTheNewest3000LinesAndCountsTheDropped) {
    Diag diag;
    // One line more than the limit: "event 1" is pushed out, so the oldest kept is "event 2" and
    // the dropped count is 1.
    for (int i = 1; i <= 3001; ++i) diag.log(QStringLiteral("event %1").arg(i));
    const QStringList lines = diag.lines();
    ASSERT_EQ(lines.size(), 3000);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" event 2")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" event 3001")));
    EXPECT_EQ(diag.dropped(), 1);
    EXPECT_TRUE(diag.dump().startsWith(QStringLiteral("device: unknown, dropped: 1\n")));
}

TEST(Diag, LineIsLocalTimeWithMillisecondsThenTheText) {
    Diag diag;
    diag.setPlatform(QStringLiteral("linux Debian GNU/Linux 12 (bookworm)"));
    diag.log(QStringLiteral("app start"));
    const QRegularExpression format(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d\d\d app start$)"));
    EXPECT_TRUE(format.match(diag.lines().first()).hasMatch())
        << diag.lines().first().toStdString();
    // The first line of the dump is a header; the platform set above takes the place of "unknown".
    EXPECT_EQ(diag.dump().section(u'\n', 0, 0),
              QStringLiteral("device: linux Debian GNU/Linux 12 (bookworm), dropped: 0"));
}

// Texts a server sent (error messages, session ids) end up inside log lines: whatever they
// hold, one logged text stays one line, so a server cannot forge lines in the shipped log.
TEST(Diag, ControlCharactersInATextAreEscapedSoItStaysOneLine) {
    Diag diag;
    diag.setShippingEnabled(true);
    struct Case {
        QString text;
        QString logged;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("error: bad\n12:00:00.000 ssh connected via 10.0.0.1"),
         QStringLiteral("error: bad\\n12:00:00.000 ssh connected via 10.0.0.1")},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\r\\nb\\tc")},
        {QStringLiteral("bell\x07 esc\x1b[31m del\x7f"),
         QStringLiteral("bell\\u0007 esc\\u001b[31m del\\u007f")},
        {QStringLiteral("next line\u0085 separator\u2028 paragraph\u2029"),
         QStringLiteral("next line\\u0085 separator\\u2028 paragraph\\u2029")},
        {QStringLiteral("plain text, ünïcödé and \\n as typed"),
         QStringLiteral("plain text, ünïcödé and \\n as typed")},
    };
    for (const Case& c : cases) diag.log(c.text);
    const QStringList lines = diag.lines();
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(cases.size()));
    // mid(13) skips the twelve characters of the time, as in 12:00:00.000, and the space after it.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[static_cast<qsizetype>(i)].mid(13), cases[i].logged);
    const auto shipment = diag.beginShipment();
    ASSERT_TRUE(shipment);
    // One newline ends each logged text, so a break that slipped through unescaped would raise the
    // count.
    EXPECT_EQ(shipment->text.count(u'\n'), static_cast<qsizetype>(cases.size()));
    diag.endShipment(*shipment, false);
}
