/*
 * Builds a PortForward from its texts, or nothing when a needed part does not parse. forward reads
 * the listening side with listen and, unless the kind is dynamic, the other side with target. Both
 * split at the last colon, so the colons of an IPv6 address stay with the address, and both leave
 * the number to portNumber.
 */
#include "core/import/import_forwards.h"

namespace ostrel::import_forwards {

namespace {

std::optional<int> portNumber(const QString& text, int min) {
    // Five characters cannot overflow toInt, and the digit test below refuses signs and spaces
    // that it might accept.
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    const int port = text.toInt();
    if (port < min || port > 65535) return std::nullopt;
    return port;
}

QString withoutBrackets(const QString& text) {
    if (text.size() >= 2 && text.startsWith(u'[') && text.endsWith(u']'))
        return text.mid(1, text.size() - 2);
    return text;
}

}  // namespace

std::optional<Listen> listen(const QString& text) {
    const qsizetype colon = text.lastIndexOf(u':');
    const auto port = portNumber(colon < 0 ? text : text.mid(colon + 1), 0);
    if (!port) return std::nullopt;
    Listen result;
    result.port = *port;
    // "8080" leaves bind unset, while ":8080" makes it empty; allInterfaces tells the two apart.
    if (colon >= 0) result.bind = withoutBrackets(text.left(colon));
    return result;
}

std::optional<std::pair<QString, int>> target(const QString& text) {
    const qsizetype colon = text.lastIndexOf(u':');
    // Also refuses an empty host such as ":22"; "[::1]:22" gives "::1" and 22.
    if (colon < 1) return std::nullopt;
    const auto port = portNumber(text.mid(colon + 1), 1);
    if (!port) return std::nullopt;
    const QString host = withoutBrackets(text.left(colon));
    if (host.isEmpty() || host.contains(u'/')) return std::nullopt;
    return std::pair(host, *port);
}

bool allInterfaces(const std::optional<QString>& bind) {
    if (!bind) return false;
    return *bind == QStringLiteral("*") || *bind == QStringLiteral("0.0.0.0") ||
           *bind == QStringLiteral("::") || bind->isEmpty();
}

std::optional<PortForward> forward(ForwardKind kind, const QString& listenText,
                                   const std::optional<QString>& targetText) {
    const auto listening = listen(listenText);
    // listen lets port 0 through, but a saved forward needs a fixed port.
    if (!listening || listening->port == 0) return std::nullopt;
    PortForward result;
    result.kind = kind;
    result.l = listening->port;
    result.all = allInterfaces(listening->bind);
    result.autoStart = true;
    if (kind == ForwardKind::dynamic) return result;
    if (!targetText) return std::nullopt;
    const auto reached = target(*targetText);
    if (!reached) return std::nullopt;
    result.h = reached->first;
    result.r = reached->second;
    return result;
}

}  // namespace ostrel::import_forwards
