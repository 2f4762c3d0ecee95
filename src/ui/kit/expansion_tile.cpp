/*
 * Joins a clickable header row to a body that is shown or hidden beneath it. Header clicks and
 * outside callers both go through `setExpanded`, which keeps the flag, the body and the chevron in
 * step.
 */
#include "ui/kit/expansion_tile.h"

#include <QVBoxLayout>

#include "ui/kit/labels.h"

namespace ostrel {

ExpansionTile::ExpansionTile(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new ListTile(this);
    header_->setTitle(title);
    header_->setSubtitle(subtitle);
    chevron_ = new IconLabel(IconKind::expand, 24, Tone::onSurfaceVariant, header_);
    header_->setTrailing(chevron_);
    header_->setClickable(true);
    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(16, 0, 0, 8);
    bodyLayout_->setSpacing(6);
    // Matches the initial `expanded_ = false`.
    body_->hide();
    layout->addWidget(header_);
    layout->addWidget(body_);
    connect(header_, &ListTile::clicked, this, [this] { setExpanded(!expanded_); });
}

void ExpansionTile::setExpanded(bool expanded) {
    // Setting the current state again emits nothing, so a slot may call back with the same value
    // without looping.
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    body_->setVisible(expanded);
    chevron_->setIcon(expanded ? IconKind::collapse : IconKind::expand, Tone::onSurfaceVariant);
    Q_EMIT expandedChanged(expanded);
}

}  // namespace ostrel
