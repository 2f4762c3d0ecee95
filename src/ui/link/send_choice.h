#pragma once

// Which servers the send-to-device screen sends: only servers whose host key is pinned,
// along with their whole jump chain, can go; a server goes together with the jump hosts it
// is reached through.

#include <QSet>
#include <QString>
#include <functional>
#include <vector>

#include "core/model/host.h"

namespace ostrel {

class SendChoice {
public:
    // A host's jump hosts, nearest first.
    using JumpChain = std::function<std::vector<HostPtr>(const Host&)>;

    // Every usable host is chosen at first, none when the request came from outside.
    SendChoice(std::vector<HostPtr> hosts, JumpChain jumpChain, bool external);

    const std::vector<HostPtr>& hosts() const { return hosts_; }
    // The host and every host of its jump chain have a pinned host key: the new device
    // will be able to check whom it talks to.
    bool usable(const Host& host) const;
    bool isChosen(const QString& hostId) const { return chosen_.contains(hostId); }
    // Choosing a host chooses its jump chain too; dropping one drops every chosen host that
    // is reached through it. Unusable hosts cannot be chosen.
    void setChosen(const QString& hostId, bool chosen);
    // The chosen hosts in list order.
    std::vector<HostPtr> chosen() const;
    bool anyChosen() const { return !chosen_.isEmpty(); }
    std::vector<HostPtr> jumpChain(const Host& host) const { return jumpChain_(host); }

private:
    HostPtr byId(const QString& hostId) const;

    std::vector<HostPtr> hosts_;
    JumpChain jumpChain_;
    QSet<QString> chosen_;
};

}  // namespace ostrel
