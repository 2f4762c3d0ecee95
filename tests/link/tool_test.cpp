/*
 * Runs the command-line tool as a separate process and checks its exit code and both output
 * streams. Good codes must give the values of the shared vectors, and bad input must end with code
 * 2.
 */
#include <gtest/gtest.h>

#include "link/vectors.h"
#include "ostrel_core/link_crypto.h"
#include "support/run_process.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

ProcessResult tool(const QStringList& arguments) {
    return runProcess(QStringLiteral(OSTREL_TOOL), arguments);
}

}  // namespace

TEST(OstrelTool, LinkDeriveMatchesTheVectors) {
    for (const auto& vector : linkVectors()["link_secrets"]) {
        const std::string code = vector["code"];
        // Typed as users do: lower case, grouped.
        QString typed = QString::fromStdString(formatLinkCode(code)).toLower();
        const ProcessResult result = tool({QStringLiteral("link-derive"), typed});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        // The whole output is compared, so the order of the lines and the final newline count as
        // well.
        const std::string expected =
            "code=" + code + "\nbox_id=" + vector["box_id"].get<std::string>() +
            "\nbox_auth=" + vector["box_auth"].get<std::string>() +
            "\nauth_hash=" + vector["auth_hash"].get<std::string>() +
            "\noffer_key=" + vector["offer_key_hex"].get<std::string>() + "\n";
        EXPECT_EQ(result.out.toStdString(), expected);
    }
}

TEST(OstrelTool, RefusesBadInput) {
    const ProcessResult badCode = tool({QStringLiteral("link-derive"), QStringLiteral("ABCU")});
    EXPECT_EQ(badCode.exitCode, 2);
    EXPECT_TRUE(badCode.out.isEmpty());
    // The code is the source of the secrets the command prints, so an error message must not
    // repeat it.
    EXPECT_FALSE(badCode.err.contains(QStringLiteral("ABCU")));
    EXPECT_EQ(tool({QStringLiteral("link-derive")}).exitCode, 2);
    EXPECT_EQ(tool({QStringLiteral("no-such-command")}).exitCode, 2);
    // No arguments at all is a usage error, unlike an explicit --help.
    EXPECT_EQ(tool({}).exitCode, 2);
    const ProcessResult help = tool({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("link-derive CODE")));
}
