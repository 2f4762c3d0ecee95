#include "core/agent_sessions/agent_patterns.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

// "$" also matches before a final line feed: the match must cover the whole text.
bool matchesWhole(const QRegularExpression& pattern, const QString& text) {
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && match.capturedLength() == text.size();
}

}  // namespace

bool isValidUserName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z_][a-z0-9_.-]{0,31}\\$?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return matchesWhole(pattern, name);
}

bool isValidSessionName(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(?![0-9a-f]{10}$)[A-Za-z0-9._][A-Za-z0-9._-]{0,31}$"));
    // "." and ".." would name the home folder or its parent as "~/NAME".
    if (name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
    return matchesWhole(pattern, name);
}

}  // namespace ostrel
