/*
 * Checks and escapes paths before they go into a desktop entry. entryPath turns environment bytes
 * into a checked path, while entryString and execArgument only escape, each for its own kind of
 * key, so control characters have to be ruled out by a check before the text is written.
 */
#include "core/desktop/desktop_entry.h"

#include <string>

namespace ostrel {
namespace {

// Whitespace aside, the characters after which an argument must be quoted.
const QString kReserved = QStringLiteral("\"'\\`$<>~|&;*?#()");

bool isControl(QChar c) {
    const char16_t u = c.unicode();
    // A tab (0x09) or U+0085 counts as a control character, U+00A0 does not.
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}

}  // namespace

void checkEntryValue(const QString& value, const char* what) {
    for (QChar c : value) {
        if (isControl(c)) {
            throw DesktopEntryError(std::string(what) +
                                    " holds a line break or another control character");
        }
    }
}

QString entryPath(const QByteArray& bytes, const char* what) {
    const QString path = QString::fromUtf8(bytes);
    // Invalid bytes decode to U+FFFD, which encodes to different bytes, so the round trip exposes
    // them.
    if (path.toUtf8() != bytes) throw DesktopEntryError(std::string(what) + " is not UTF-8");
    checkEntryValue(path, what);
    if (!path.startsWith(u'/')) throw DesktopEntryError(std::string(what) + " is not an absolute path");
    return path;
}

QString entryString(const QString& value) {
    QString out = value;
    out.replace(u'\\', QStringLiteral("\\\\"));
    return out;
}

QString execArgument(const QString& path) {
    QString text = path;
    // A "%" alone does not call for quotes: /a%b returns as /a%%b.
    text.replace(u'%', QStringLiteral("%%"));
    bool plain = true;
    for (QChar c : text) {
        if (c.isSpace() || kReserved.contains(c)) plain = false;
    }
    if (plain) return text;

    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\') {
            out += QStringLiteral("\\\\\\\\");
        } else if (c == u'"' || c == u'`' || c == u'$') {
            // The literal is two backslashes, so /a$b becomes "/a\\$b", quotes included.
            out += QStringLiteral("\\\\");
            out += c;
        } else {
            out += c;
        }
    }
    out += u'"';
    return out;
}

}  // namespace ostrel
