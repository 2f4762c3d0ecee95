/*
 * Builds the texts of session and template rows. Subtitles collect their parts in a fixed order
 * and join them at the end, so a part that doesn't apply leaves no stray separator.
 */
#include "ui/sessions/session_row_text.h"

#include <QLocale>

#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

QString deviceLabel(const QString& label, const AppLocalizations& l10n) {
    return label == QStringLiteral("?") ? l10n.anotherDevice() : label;
}

}  // namespace

QString sessionTitle(const AgentSessionInfo& info, const AppLocalizations& l10n) {
    return info.name.isEmpty() ? l10n.unnamedSession() : info.name;
}

QString sessionSubtitle(const AgentSessionInfo& info, const AppLocalizations& l10n) {
    QStringList parts;
    // A handover offer replaces the "from" part and also suppresses the view-only and foreground
    // parts below.
    if (info.handover)
        parts << l10n.handsOverToYou(info.owner.value_or(QStringLiteral("?")));
    else if (!info.isOwn())
        parts << l10n.sessionFrom(*info.owner);
    if (!info.isOwn() && info.view && !info.handover) parts << l10n.sessionViewOnly();
    // An interrupted session shows that state in place of its foreground text.
    if (info.interrupted)
        parts << l10n.sessionInterrupted();
    else if (!info.fg.isEmpty() && !info.handover)
        parts << info.fg;
    if (!info.shares.isEmpty()) parts << l10n.sharedWith(info.shares.join(QStringLiteral(", ")));
    // One device labeled "?" reads as another device; with two or more, the count and all the
    // labels are given.
    if (info.devices.size() == 1) {
        parts << l10n.openOnDevice(deviceLabel(info.devices.front(), l10n));
    } else if (info.devices.size() > 1) {
        QStringList labels;
        for (const QString& label : info.devices) labels << deviceLabel(label, l10n);
        parts << l10n.openOnDevices(static_cast<int>(info.devices.size()), labels.join(QStringLiteral(", ")));
    }
    // Month names follow the app's language, not the system's.
    parts << QLocale(l10n.localeName()).toString(info.lastActive, QStringLiteral("MMM d HH:mm"));
    parts << plainServerText(info.id);
    return parts.join(QStringLiteral(" · "));
}

QString templateSubtitle(const SessionTemplate& sessionTemplate) {
    QStringList parts;
    if (sessionTemplate.dir && !sessionTemplate.dir->isEmpty()) parts << *sessionTemplate.dir;
    // With both parts set, "~/web" and "make" give "~/web  $ make".
    if (sessionTemplate.cmd && !sessionTemplate.cmd->isEmpty()) parts << QStringLiteral("$ ") + *sessionTemplate.cmd;
    return parts.join(QStringLiteral("  "));
}

}  // namespace ostrel
