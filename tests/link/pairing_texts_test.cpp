/*
 * Pins the wording users see when pairing fails. Each row of one table pairs an error, held as an
 * exception pointer, with its exact English text, and the loop passes the error to describeError
 * in both languages. The Polish side is checked loosely, for being present and different from the
 * English, and one Polish sentence is then compared in full.
 */
#include <gtest/gtest.h>

#include "core/errors/describe_error.h"
#include "core/errors/errors.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/pairing_url.h"

using namespace ostrel;

namespace {

// Wraps an error without a throw, so that rows with different exception types fit one
// std::exception_ptr field. The argument is taken by value and moved, and the stored exception has
// the static type E, so pass the concrete class.
template <class E>
std::exception_ptr errorPtr(E error) {
    return std::make_exception_ptr(std::move(error));
}

}  // namespace

TEST(PairingErrorTexts, FollowTheTable) {
    const AppLocalizations& en = englishTexts();
    const QString damaged =
        QStringLiteral("The pairing code is damaged — run “ostrel-ssh” on the server again");
    const QString expired = QStringLiteral(
        "The pairing code has expired — run “ostrel-ssh” on the server again and scan the new "
        "one");
    // A rejected pairing is matched by the server's whole message, case included: "pairing
    // expired" gives the expiry text, while "Pairing expired" falls through to the general
    // sentence with the message in brackets. A missing or empty message shows there as "?". The
    // message counts only for rejected, since badResponse with "pairing expired" keeps its own
    // text.
    const struct {
        const char* name;
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {"not ours", errorPtr(PairingCodeError(PairingCodeProblem::notOstrel)),
         QStringLiteral("This is not a Ostrel SSH pairing code")},
        {"version", errorPtr(PairingCodeError(PairingCodeProblem::unsupportedVersion)),
         QStringLiteral("Unsupported code version — update the app")},
        {"missing field", errorPtr(PairingCodeError(PairingCodeProblem::missingField, "k")),
         damaged},
        {"bad port", errorPtr(PairingCodeError(PairingCodeProblem::badPort)), damaged},
        {"bad id", errorPtr(PairingCodeError(PairingCodeProblem::badId)), damaged},
        {"corrupted", errorPtr(PairingCodeError(PairingCodeProblem::corrupted)), damaged},
        {"expired", errorPtr(PairingFailed(PairingProblem::rejected, "pairing expired")), expired},
        {"unknown",
         errorPtr(PairingFailed(PairingProblem::rejected, "unknown or finished pairing")), expired},
        {"used", errorPtr(PairingFailed(PairingProblem::rejected, "pairing already used")),
         QStringLiteral("This pairing code was already used — generate a new one on the server")},
        {"key", errorPtr(PairingFailed(PairingProblem::rejected, "could not install key")),
         QStringLiteral("The server could not store the device key (permissions of ~/.ssh?)")},
        {"other message", errorPtr(PairingFailed(PairingProblem::rejected, "disk full")),
         QStringLiteral("the server rejected pairing (disk full)")},
        {"no message", errorPtr(PairingFailed(PairingProblem::rejected)),
         QStringLiteral("the server rejected pairing (?)")},
        {"empty message", errorPtr(PairingFailed(PairingProblem::rejected, "")),
         QStringLiteral("the server rejected pairing (?)")},
        {"case matters", errorPtr(PairingFailed(PairingProblem::rejected, "Pairing expired")),
         QStringLiteral("the server rejected pairing (Pairing expired)")},
        {"bad response", errorPtr(PairingFailed(PairingProblem::badResponse, "pairing expired")),
         QStringLiteral("unexpected server response — update the ostrel-ssh agent")},
        {"time-out still", errorPtr(TimeoutError(QStringLiteral("pairing"))),
         QStringLiteral("The server doesn't respond — check the address, port and network")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeError(en, c.error), c.text) << c.name;
        // Catches a Polish text that is empty or was left in English; its wording is not compared
        // here.
        const QString polish = describeError(polishTexts(), c.error);
        EXPECT_FALSE(polish.isEmpty()) << c.name;
        EXPECT_NE(polish, c.text) << c.name;
    }
    EXPECT_EQ(describeError(polishTexts(),
                            errorPtr(PairingFailed(PairingProblem::rejected, "disk full"))),
              QStringLiteral("serwer odrzucił parowanie (disk full)"));
}
