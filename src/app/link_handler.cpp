#include "app/link_handler.h"

namespace ostrel {

bool LinkHandler::handle(const QUrl& link) {
    if (link.scheme() != QStringLiteral("ostrel")) return false;
    const QString text = link.toString(QUrl::FullyEncoded);
    const auto now = clock_.now();
    // A dropped repeat does not renew the time: of equal links at 0, 2 and 4 seconds, the first
    // and the last are opened.
    if (lastTime_ && text == lastLink_ && now - *lastTime_ < std::chrono::seconds(3)) return false;
    lastLink_ = text;
    lastTime_ = now;
    open_(link);
    return true;
}

void LinkHandler::handleArguments(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QStringLiteral("ostrel://"))) continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid()) handle(url);
    }
}

}  // namespace ostrel
