#include "core/relay/relay_text.h"

#include <QList>
#include <string>

namespace ostrel {

namespace {

bool hidden(char32_t c) {
    return c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F) ||
           // Bidirectional formatting, which can make a text read as something else.
           c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) ||
           // Line and paragraph separators, the byte order mark.
           c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

}  // namespace

QString plainRelayText(std::string_view body) {
    const QString decoded =
        QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())).trimmed();
    std::u32string kept;
    for (const char32_t c : decoded.toUcs4())
        if (!hidden(c)) kept.push_back(c);
    QString text = QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size())).trimmed();
    if (text.size() > kMaxRelayTextLength) {
        text.truncate(kMaxRelayTextLength - 1);
        // Never cut a surrogate pair in two.
        if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
        text.append(QChar(0x2026));
    }
    return text;
}

}  // namespace ostrel
