#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }

    QString text(TextId id) const override {
        switch (id) {
            case TextId::appTitle: return QStringLiteral("Ostrel SSH");
            case TextId::noServersYet: return QStringLiteral("No servers yet");
            case TextId::noServersText:
                return QStringLiteral(
                    "Install the ostrel-ssh agent on your server, run “ostrel-ssh” as your normal "
                    "user and scan the QR code — or add a server manually, like in any SSH "
                    "client.");
            case TextId::dismiss: return QStringLiteral("Dismiss");
            case TextId::startFailedTitle: return QStringLiteral("Ostrel SSH could not start");
            case TextId::unknownError: return QStringLiteral("Unknown error");
            case TextId::storageSecureEnclave:
                return QStringLiteral("Secure Enclave, cannot be exported");
            case TextId::storageStrongBox:
                return QStringLiteral("StrongBox security chip, cannot be exported");
            case TextId::storageTee:
                return QStringLiteral("secure hardware (TEE), cannot be exported");
            case TextId::storageTpm: return QStringLiteral("TPM security chip, cannot be exported");
            case TextId::storageSoftware:
                return QStringLiteral(
                    "encrypted system storage (no secure hardware on this device)");
            case TextId::keyPassphraseRequired: return QStringLiteral("Passphrase required");
            case TextId::keyWrongPassphrase: return QStringLiteral("Wrong passphrase");
            case TextId::errPairingNotOstrel:
                return QStringLiteral("This is not a Ostrel SSH pairing code");
            case TextId::errPairingUnsupportedVersion:
                return QStringLiteral("Unsupported code version — update the app");
            case TextId::errPairingDamaged:
                return QStringLiteral(
                    "The pairing code is damaged — run “ostrel-ssh” on the server again");
            case TextId::errPairingExpired:
                return QStringLiteral(
                    "The pairing code has expired — run “ostrel-ssh” on the server again and "
                    "scan the new one");
            case TextId::errPairingAlreadyUsed:
                return QStringLiteral(
                    "This pairing code was already used — generate a new one on the server");
            case TextId::errPairingKeyNotStored:
                return QStringLiteral(
                    "The server could not store the device key (permissions of ~/.ssh?)");
            case TextId::errPairingUnexpected:
                return QStringLiteral("unexpected server response — update the ostrel-ssh agent");
            case TextId::errTrustDeclined:
                return QStringLiteral("Server key not trusted — connection cancelled.");
            case TextId::errAuthRefused:
                return QStringLiteral(
                    "The server rejected the login for this user. Check that the account may "
                    "log in over SSH (AllowUsers, PermitRootLogin) — or pair again as a regular "
                    "user.");
            case TextId::errHandshake:
                return QStringLiteral(
                    "The server did not finish the SSH handshake in time. Check the address and "
                    "port.");
            case TextId::errUnreachable:
                return QStringLiteral(
                    "Can't reach the server — check the address, port and network");
            case TextId::errTimeout:
                return QStringLiteral(
                    "The server doesn't respond — check the address, port and network");
            case TextId::errNoAddress:
                return QStringLiteral(
                    "The server has no address — add one in the server's settings");
            case TextId::linkErrExpired:
                return QStringLiteral("The code expired — show a new one on the new device.");
            case TextId::linkErrGone:
                return QStringLiteral("The code is unknown, already used or expired.");
            case TextId::linkErrBadPayload:
                return QStringLiteral("The data could not be verified (wrong code?).");
            case TextId::themeDefault: return QStringLiteral("Default");
            case TextId::themeLight: return QStringLiteral("Light");
            case TextId::errAuthTimedOut: return QStringLiteral("Authentication timed out");
            case TextId::trustTitle: return QStringLiteral("New server");
            case TextId::trustAction: return QStringLiteral("Trust");
            case TextId::cancel: return QStringLiteral("Cancel");
            case TextId::passwordTitle: return QStringLiteral("Password");
            case TextId::passwordRejectedTitle: return QStringLiteral("Password rejected");
            case TextId::connectAction: return QStringLiteral("Connect");
            case TextId::noticeSessionGone:
                return QStringLiteral("session no longer exists — starting a new one");
            case TextId::noticeReconnected: return QStringLiteral("reconnected");
            case TextId::noticeNewShell:
                return QStringLiteral("reconnected — new shell; enable tmux or the agent to keep sessions");
            case TextId::noticeUnshared: return QStringLiteral("this session is no longer shared with you");
            case TextId::noticeHistoryOff:
                return QStringLiteral(
                    "the session ended (e.g. the server restarted) and this server does not keep "
                    "interrupted sessions (history = off in ~/.config/ostrel-ssh/config) — starting a "
                    "new one");
            case TextId::noticeNotInstalled:
                return QStringLiteral(
                    "ostrel-ssh is not installed on this server (or not on its PATH) — see “How to "
                    "install the agent”");
            case TextId::bannerConnecting: return QStringLiteral("Connecting…");
            case TextId::bannerReconnecting: return QStringLiteral("Reconnecting…");
            case TextId::bannerNow: return QStringLiteral("Now");
            case TextId::sessionEnded: return QStringLiteral("session ended");
            case TextId::passwordRefusedLine:
                return QStringLiteral(
                    "The server rejected the password. Open the server again to enter it — the app "
                    "does not retry by itself, so the server does not block your IP.");
            case TextId::deviceRevokedLine:
                return QStringLiteral(
                    "The server no longer accepts this device (access was revoked or its key "
                    "changed). Pair it again: run ostrel-ssh pair on the server.");
            case TextId::closeAction: return QStringLiteral("Close");
            case TextId::connectAgain: return QStringLiteral("Connect again");
            case TextId::newSessionAction: return QStringLiteral("New session");
            case TextId::copyAction: return QStringLiteral("Copy");
            case TextId::copied: return QStringLiteral("Copied");
            case TextId::pasteAction: return QStringLiteral("Paste");
            case TextId::serversTooltip: return QStringLiteral("Servers");
            case TextId::newTab: return QStringLiteral("New tab");
            case TextId::closeTab: return QStringLiteral("Close tab");
            case TextId::closeAllTabsTitle: return QStringLiteral("Close all tabs?");
            case TextId::moreActions: return QStringLiteral("More");
        }
        return {};
    }

    QString webGranted(const QString& name, int count) const override {
        if (pluralCategory(localeName(), count) == PluralCategory::one)
            return QStringLiteral("“") + name + QStringLiteral("” can open 1 server.");
        return QStringLiteral("“") + name + QStringLiteral("” can open ") + QString::number(count) +
               QStringLiteral(" servers.");
    }

    QString linkDone(const QString& name, int count) const override {
        if (pluralCategory(localeName(), count) == PluralCategory::one)
            return QStringLiteral("Sent 1 server to ") + name + u'.';
        return QStringLiteral("Sent ") + QString::number(count) + QStringLiteral(" servers to ") +
               name + u'.';
    }

    QString linkReceived(int count, const QString& name) const override {
        if (pluralCategory(localeName(), count) == PluralCategory::one)
            return QStringLiteral("Added 1 server from ") + name;
        return QStringLiteral("Added ") + QString::number(count) +
               QStringLiteral(" servers from ") + name;
    }

    QString sftpDeleteMany(int count) const override {
        return QStringLiteral("Delete ") + QString::number(count) + QStringLiteral(" items?");
    }

    QString errPairingRejected(const QString& message) const override {
        return QStringLiteral("the server rejected pairing (") + message + u')';
    }

    QString linkErrRelay(const QString& detail) const override {
        return QStringLiteral("Relay not reachable: ") + detail;
    }

    QString errHostKeyMismatch(const QString& expected, const QString& presented) const override {
        return QStringLiteral("The server key has changed! Expected ") + expected +
               QStringLiteral(", got ") + presented +
               QStringLiteral(". Connection stopped — this may be a man-in-the-middle attack.");
    }

    QString keyUnsupported(const QString& detail) const override {
        return QStringLiteral("Unsupported key file: ") + detail;
    }

    QString trustBody(const QString& label, const QString& keyType,
                      const QString& fingerprint) const override {
        return QStringLiteral("First connection to ") + label + QStringLiteral(".\n\nServer key (") +
               keyType + QStringLiteral("):\n") + fingerprint +
               QStringLiteral("\n\nCompare with the output of “ssh-keygen -lf "
                              "/etc/ssh/ssh_host_ed25519_key.pub” on the server.");
    }

    QString passwordPrompt(const QString& user, const QString& hostName) const override {
        return QStringLiteral("Password for ") + user + QStringLiteral(" on ") + hostName +
               QStringLiteral(". It is saved on this device.");
    }

    QString passwordRejected(const QString& user) const override {
        return QStringLiteral("The server rejected the password for ") + user +
               QStringLiteral(". Enter it again — it replaces the saved one.");
    }

    QString sessionEndedCode(int code) const override {
        return QStringLiteral("session ended, code ") + QString::number(code);
    }

    QString closeAllTabsText(int count) const override {
        return QString::number(count) +
               QStringLiteral(" tabs are open. Agent sessions keep running on the server; plain SSH "
                              "shells end.");
    }

    QString finishedCommand(const QString& command, const QString& duration) const override {
        return QStringLiteral("Finished: ") + command + QStringLiteral(" (") + duration + u')';
    }

    QString dataSetAside(const QStringList& fileNames) const override {
        return QStringLiteral("Some saved data could not be read and was set aside: ") +
               fileNames.join(QStringLiteral(", ")) +
               QStringLiteral(". Ostrel SSH started without it.");
    }

    QString importBadValue(const QString& session, const QString& value) const override {
        return QStringLiteral("PuTTY session “") + session + QStringLiteral("”: the value ") +
               value + QStringLiteral(" cannot be read");
    }
};

}  // namespace

const AppLocalizations& englishTexts() {
    static const AppLocalizationsEn table;
    return table;
}

}  // namespace ostrel
