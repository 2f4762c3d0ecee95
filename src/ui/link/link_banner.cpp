/*
 * Builds a warning card with an icon beside the localised text and returns it as a child of the
 * given parent.
 */
#include "ui/link/link_banner.h"

#include <QFrame>
#include <QHBoxLayout>

#include "l10n/app_localizations.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"

namespace ostrel {

QWidget* linkFromOutsideBanner(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("linkFromOutside"));
    setStyleKind(card, "warning");
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    // With stretch 0 here and 1 for the text, the text takes the spare width; top alignment keeps
    // the icon level with the first line.
    layout->addWidget(new IconLabel(IconKind::warning, 24, Tone::onErrorContainer, card), 0,
                      Qt::AlignTop);
    layout->addWidget(plainLabel(texts().linkFromOutside(), card, true), 1);
    return card;
}

}  // namespace ostrel
