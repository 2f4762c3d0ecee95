/*
 * Checks the sentences shown to users when pairing or linking a device fails. Each case wraps a
 * typed error in an exception_ptr, gives it to describeError or describeLinkError together with a
 * set of texts, and compares the English result word for word. The Polish result is mostly just
 * checked to be there, or to differ from the English one, with a few wordings pinned separately.
 * Several problems share one sentence on purpose, so a new problem needs a decision about which
 * text it gets.
 */
#include <gtest/gtest.h>

#include "core/describe/describe_error.h"
#include "core/errors/errors.h"
#include "core/link/describe_link_error.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/link_crypto.h"
#include "ostrel_core/pairing_url.h"

using namespace ostrel;

namespace {

// The stored exception has the type E deduced from the argument, so pass the concrete error.
// Passed as a base class it would be sliced, and the row would test another case.
template <class E>
std::exception_ptr errorPtr(E error) {
    return std::make_exception_ptr(std::move(error));
}

}  // namespace

TEST(PairingErrorTexts, FollowTheTable) {
    const AppLocalizations& en = englishTexts();
    // Shared by four problems: a missing field, a bad port, a bad id and corrupted data lead to
    // the same advice.
    const QString damaged =
        QStringLiteral("The pairing code is damaged — run “ostrel-ssh” on the server again");
    const QString expired = QStringLiteral(
        "The pairing code has expired — run “ostrel-ssh” on the server again and scan the new "
        "one");
    // For a rejected pairing the text depends on the server's message, matched exactly: "pairing
    // expired" has its own sentence, but "Pairing expired" is merely quoted in the general one. A
    // missing or empty message is shown as "?". The message counts only for rejected, which is why
    // the badResponse row carries "pairing expired" and still gets the text about an unexpected
    // response. The time-out row shows that errors from outside pairing go through the same
    // function.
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
        const QString polish = describeError(polishTexts(), c.error);
        EXPECT_FALSE(polish.isEmpty()) << c.name;
        // Catches a sentence that was left in English in the Polish texts.
        EXPECT_NE(polish, c.text) << c.name;
    }
    // The server's message is put into the Polish sentence as it came, untranslated.
    EXPECT_EQ(describeError(polishTexts(),
                            errorPtr(PairingFailed(PairingProblem::rejected, "disk full"))),
              QStringLiteral("serwer odrzucił parowanie (disk full)"));
}

TEST(LinkErrorTexts, CoverEveryProblem) {
    const AppLocalizations& en = englishTexts();
    const QString damaged =
        QStringLiteral("The pairing code is damaged — run “ostrel-ssh” on the server again");
    using P = DeviceLinkProblem;
    // The detail of an error shows up for relay only, with "?" when there is none; the "x" given
    // with corrupted does not appear. The last three rows are not DeviceLinkError at all, and a
    // plain runtime_error is shown with its own text.
    const struct {
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {errorPtr(DeviceLinkError(P::notDevice)),
         QStringLiteral("This is not a Ostrel SSH pairing code")},
        {errorPtr(DeviceLinkError(P::unsupportedVersion)),
         QStringLiteral("Unsupported code version — update the app")},
        {errorPtr(DeviceLinkError(P::badCode)), damaged},
        {errorPtr(DeviceLinkError(P::corrupted, "x")), damaged},
        {errorPtr(DeviceLinkError(P::expired)),
         QStringLiteral("The code expired — show a new one on the new device.")},
        {errorPtr(DeviceLinkError(P::gone)),
         QStringLiteral("The code is unknown, already used or expired.")},
        {errorPtr(DeviceLinkError(P::badPayload)),
         QStringLiteral("The data could not be verified (wrong code?).")},
        {errorPtr(DeviceLinkError(P::relay, "502 bad gateway")),
         QStringLiteral("Relay not reachable: 502 bad gateway")},
        {errorPtr(DeviceLinkError(P::relay)), QStringLiteral("Relay not reachable: ?")},
        // Anything else gets the general text.
        {errorPtr(PairingCodeError(PairingCodeProblem::notOstrel)),
         QStringLiteral("This is not a Ostrel SSH pairing code")},
        {errorPtr(std::runtime_error("socket closed")), QStringLiteral("socket closed")},
        {errorPtr(TimeoutError(QStringLiteral("poll"))),
         QStringLiteral("The server doesn't respond — check the address, port and network")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeLinkError(en, c.error), c.text);
        // Not compared with the English text, because a row such as "socket closed" passes the
        // exception's own words through and has nothing to translate.
        EXPECT_FALSE(describeLinkError(polishTexts(), c.error).isEmpty());
    }
    // These four have sentences of their own for linking, so their translations are checked here.
    // The other link problems use the same sentences as the pairing test above, which compares
    // both languages.
    for (P problem : {P::expired, P::gone, P::badPayload, P::relay})
        EXPECT_NE(describeLinkError(polishTexts(), errorPtr(DeviceLinkError(problem))),
                  describeLinkError(en, errorPtr(DeviceLinkError(problem))));
    // Calls the text directly and not through describeLinkError, to pin the wording and the place
    // where the detail goes.
    EXPECT_EQ(polishTexts().linkErrRelay(QStringLiteral("timeout")),
              QStringLiteral("Serwer pośredniczący jest nieosiągalny: timeout"));
}
