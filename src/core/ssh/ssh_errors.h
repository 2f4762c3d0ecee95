#pragma once

// Errors of connecting and of SSH sessions. Each shows the user a sentence of its own
// (through describeError), in the user's language.

#include <exception>

#include "core/errors/errors.h"

namespace ostrel {

// A failure inside the SSH session, with libssh's message.
class SshError : public OstrelError {
public:
    using OstrelError::OstrelError;
};

// An operation in a state where it cannot run: "No server addresses", "connect failed",
// "connection closed", …
class SshStateError : public SshError {
public:
    using SshError::SshError;
};

// The key exchange failed or did not finish in time ("Handshake timed out").
class SshHandshakeError : public SshError {
public:
    using SshError::SshError;
};

// The server refused every authentication method offered.
class SshAuthRefused : public SshError {
public:
    explicit SshAuthRefused(const QString& detail = QStringLiteral("authentication refused"))
        : SshError(detail) {}
};

// Authentication did not finish in time.
class SshAuthAborted : public SshError {
public:
    SshAuthAborted() : SshError(QStringLiteral("Authentication timed out")) {}
    QString text(const AppLocalizations& l10n) const override;
};

// The network would not carry us there: refused, unknown name, unreachable, reset.
class SshSocketError : public SshError {
public:
    using SshError::SshError;
};

// The server presented another host key than the one pinned for it.
class HostKeyMismatch : public SshError {
public:
    HostKeyMismatch(QString expected, QString presented);
    const QString& expected() const { return expected_; }
    const QString& presented() const { return presented_; }

private:
    QString expected_;
    QString presented_;
};

// The user did not trust a new host key, or nobody could be asked.
class TrustDeclined : public SshError {
public:
    TrustDeclined() : SshError(QStringLiteral("Host key not trusted")) {}
};

// Errors that end a connection attempt at once, without trying further addresses.
bool endsConnectAttempt(const std::exception_ptr& error);
// Authentication errors (refusal or abort).
bool isAuthError(const std::exception_ptr& error);

}  // namespace ostrel
