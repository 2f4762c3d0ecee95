#pragma once

// The client of the relay's one-shot mailboxes. The receiving device creates a mailbox with
// its sealed offer; the sending device fetches the offer with the code's credential and puts
// one sealed envelope; the receiving device polls for it with its read token. The relay sees
// hashes, the box credential at put time and sealed data, never the code or a key.
//
// A RelayBox holds no connection and no state between calls: every call makes its own HTTP
// client. Errors are DeviceLinkErrors (relay, gone), except a failed TLS handshake
// (TlsError) and a 200 answer of the wrong shape (JsonFormatError).

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/util/json.h"

namespace ostrel {

class LinkSecrets;

// Time limits of one relay request.
struct RelayLimits {
    Clock::Duration connect = std::chrono::seconds(10);  // until the connection is up
    Clock::Duration step = std::chrono::seconds(15);     // sending and the answer's head; the body
    // Longer answers are a relay failure: no answer of the relay is anywhere near this.
    qint64 maxBody = 1024 * 1024;
};

struct RelayResponse {
    int status = 0;
    std::string body;  // strict UTF-8
};

class RelayBox {
public:
    // `baseUrl` is the setting; one that may not carry secrets (see usableRelayUrl) makes
    // every call fail with a relay error.
    explicit RelayBox(QString baseUrl, Clock& clock = Clock::system(), RelayLimits limits = {});

    // Registers the mailbox: its id, the hashes of the box credential and the read token,
    // and the sealed offer.
    Task<void> create(const LinkSecrets& secrets, const std::string& readToken,
                      const std::string& sealedOffer) const;
    // The sealed offer, fetched with the box credential.
    Task<std::string> offer(const LinkSecrets& secrets) const;
    // Delivers the envelope; a mailbox used before is gone.
    Task<void> put(const LinkSecrets& secrets, const std::string& envelope) const;
    // The envelope once it is there, nullopt before.
    Task<std::optional<std::string>> poll(const LinkSecrets& secrets,
                                          const std::string& readToken) const;
    // Deletes the mailbox; never fails.
    Task<void> cancel(const LinkSecrets& secrets, const std::string& readToken) const;

    // The one place that performs HTTP: `call` names the request in the log.
    Task<RelayResponse> send(QByteArray method, QString path, std::optional<std::string> credential,
                             std::optional<Json> body, QString call) const;
    // The error of an unexpected status: 404 is gone; anything else a relay failure with the
    // status and the relay's text, made plain.
    [[noreturn]] static void fail(int status, const std::string& body);

private:
    QString baseUrl_;
    Clock* clock_;
    RelayLimits limits_;
};

}  // namespace ostrel
