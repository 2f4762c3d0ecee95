/*
 * Routes the primary selection to the system clipboard where the platform supports one, and
 * otherwise to a string kept by the process itself.
 */
#include "ui/terminal/primary_selection.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ostrel {

namespace {

// Built on first use and shared by the two functions below.
QString& ownSelection() {
    static QString text;
    return text;
}

}  // namespace

void setPrimarySelection(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
        return;
    }
    ownSelection() = text;
}

QString primarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : ownSelection();
}

}  // namespace ostrel
