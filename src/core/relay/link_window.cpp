/*
 * Builds one link attempt on the receiving side and turns the sender's answer into hosts. The
 * constructor makes the code, key pair, read token and offer together and freezes them in one
 * shared state, so open, receive and cancel all address the same mailbox. open has to register
 * that mailbox before receive can find anything in it. receive polls once per call, so a caller
 * repeats it until a link comes; the envelope is then decrypted with the key pair whose public
 * half went out in the offer, and parsePayload reads the result.
 */
#include "core/relay/link_window.h"

#include <QHash>
#include <chrono>

#include "core/errors/errors.h"
#include "core/link/host_link.h"

namespace ostrel {

namespace {

// The key type and key of an authorized_keys line, without options or comment.
std::string keyTypeAndKey(const QString& line) {
    // Empty parts are skipped so that doubled spaces do not shift the words: "type  key comment"
    // still gives "type key".
    const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.mid(0, 2).join(QLatin1Char(' ')).toStdString();
}

// The parameters are taken by value because they live in the coroutine's frame: the poll and the
// later decryption may run after the window that started them is gone.
Task<std::optional<ReceivedLink>> receiveOn(RelayBox box, LinkSecrets secrets, LinkKeyPair keys,
                                            std::string readToken) {
    auto request = box.poll(secrets, readToken);
    const std::optional<std::string> envelope = co_await request;
    if (!envelope) co_return std::nullopt;
    co_return LinkWindow::parsePayload(decryptFromPhone(keys, secrets, *envelope));
}

[[noreturn]] void badPayload() {
    throw DeviceLinkError(DeviceLinkProblem::badPayload);
}

}  // namespace

LinkWindow::LinkWindow(const QString& deviceLabel, const QString& deviceKeyLine,
                       DeviceOffer::Clock::time_point now)
    : name_(QString::fromStdString(cleanDeviceName(deviceLabel.toStdString()))) {
    LinkSecrets secrets(newLinkCode());
    LinkKeyPair keyPair = LinkKeyPair::generate();
    const std::string readToken = b64url(randomBytes(32));
    // Whole seconds since the clock's epoch: with now at 1000.9 s the count is 1000 and the offer
    // ends at 1300.
    const std::int64_t expiresAt =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
        kOfferSeconds;
    DeviceOffer offer(secrets.code(), keyTypeAndKey(deviceKeyLine), keyPair.publicKey(),
                      name_.toStdString(), "linux", expiresAt);
    // The secrets and key pair are moved only now, since the offer above still reads the code and
    // the public key from them.
    state_ = std::make_shared<const State>(
        State{std::move(secrets), std::move(keyPair), readToken, std::move(offer)});
}

Task<void> LinkWindow::open(const RelayBox& box) const {
    return box.create(state_->secrets, state_->readToken, state_->offer.seal(state_->secrets));
}

// Copies the secrets, key pair and token out of the shared state into the coroutine, which
// therefore holds no reference to this window.
Task<std::optional<ReceivedLink>> LinkWindow::receive(const RelayBox& box) const {
    return receiveOn(box, state_->secrets, state_->keyPair, state_->readToken);
}

Task<void> LinkWindow::cancel(const RelayBox& box) const {
    return box.cancel(state_->secrets, state_->readToken);
}

ReceivedLink LinkWindow::parsePayload(const ParsedJson& payload) {
    if (!payload.is_object()) badPayload();
    const auto servers = payload.find("servers");
    if (servers == payload.end() || !servers->is_array() || servers->size() > kMaxServers)
        badPayload();

    ReceivedLink link;
    // Filled completely before any jump is resolved, because a server may name a jump host that
    // comes later in the payload.
    QHash<QString, HostPtr> bySenderId;
    for (const ParsedJson& server : *servers) {
        if (!server.is_object()) badPayload();
        auto host = std::make_shared<Host>(hostFromLink(server));
        const auto id = server.find("id");
        // A server without a text id is still received, but no jump can name it. When two servers
        // share an id, the later one replaces the earlier here, though both stay in the list.
        if (id != server.end() && id->is_string())
            bySenderId.insert(fromStd(id->get<std::string>()), host);
        link.hosts.push_back(std::move(host));
    }
    // Jump links name the sender's ids; point them at the new records. A jump host that was
    // not sent is dropped, and so is a host named as its own jump host.
    for (std::size_t i = 0; i < link.hosts.size(); ++i) {
        // The index fits both lists because the loop above adds exactly one host per server or
        // throws.
        const ParsedJson& server = (*servers)[i];
        const auto jump = server.find("jump");
        if (jump == server.end() || !jump->is_string()) continue;
        const HostPtr target = bySenderId.value(fromStd(jump->get<std::string>()));
        if (target && target != link.hosts[i]) link.hosts[i]->jumpHostId = target->id;
    }

    const auto from = payload.find("from");
    std::string label;
    // A missing or null label stays empty and is left to cleanDeviceName. A label of another type
    // is not refused but taken as its JSON text, so the number 5 becomes "5".
    if (from != payload.end() && !from->is_null())
        label = from->is_string() ? from->get<std::string>() : from->dump();
    link.from = fromStd(cleanDeviceName(label));
    return link;
}

}  // namespace ostrel
