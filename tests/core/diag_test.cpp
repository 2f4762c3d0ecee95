#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/diag/diag.h"

using namespace ostrel;

TEST(Diag, KeepsTheNewest3000LinesAndCountsTheDropped) {
    Diag& diag = Diag::instance();
    diag.resetForTesting();
    for (int i = 1; i <= 3001; ++i) diag.log(QStringLiteral("event %1").arg(i));
    const QStringList lines = diag.lines();
    ASSERT_EQ(lines.size(), 3000);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" event 2")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" event 3001")));
    EXPECT_EQ(diag.dropped(), 1);
    EXPECT_TRUE(diag.dump().startsWith(QStringLiteral("device: unknown, dropped: 1\n")));
}

TEST(Diag, LineIsLocalTimeWithMillisecondsThenTheText) {
    Diag& diag = Diag::instance();
    diag.resetForTesting();
    diag.setPlatform(QStringLiteral("linux Debian GNU/Linux 12 (bookworm)"));
    diag.log(QStringLiteral("app start"));
    const QRegularExpression format(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d\d\d app start$)"));
    EXPECT_TRUE(format.match(diag.lines().first()).hasMatch())
        << diag.lines().first().toStdString();
    EXPECT_EQ(diag.dump().section(u'\n', 0, 0),
              QStringLiteral("device: linux Debian GNU/Linux 12 (bookworm), dropped: 0"));
}
