/*
 * Rewrites a string code point by code point, replacing control, bidirectional and some invisible
 * characters with visible hex escapes and copying the rest.
 */
#include "core/files/shown_text.h"

#include <QList>

namespace ostrel {

namespace {

bool isBidiControl(char32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

// Line and paragraph separators break a row as a newline does.
bool isOtherInvisible(char32_t code) {
    return code == 0x2028 || code == 0x2029 || code == 0xFEFF;
}

}  // namespace

QString shownText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    // Whole code points, so a surrogate pair is copied as one character.
    for (const uint value : text.toUcs4()) {
        const char32_t code = value; {
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            // Padded to two digits: a newline becomes \x0a.
            shown += QStringLiteral("\\x%1").arg(uint(code), 2, 16, QChar(u'0'));
        } else if (isBidiControl(code) || isOtherInvisible(code)) {
            // Four digits are enough, as the listed codes all lie below 0x10000.
            shown += QStringLiteral("\\u%1").arg(uint(code), 4, 16, QChar(u'0'));
        } else {
            shown += QString::fromUcs4(&code, 1);
        }
    }
    }
    return shown;
}

}  // namespace ostrel
