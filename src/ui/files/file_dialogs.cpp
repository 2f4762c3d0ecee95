/*
 * Asks the file manager's questions in modal dialogs and hands the answers back as coroutine
 * results. askName, askPermissions and askConflict build a dialog, await run() and turn cancelling
 * or a BrokenPromise into nothing or cancel, while askDeleteEntries leaves that to askDestructive.
 * A closed dialog takes its widgets with it, so askName and askPermissions copy the input in a
 * finished handler into locals of the suspended coroutine, and use it only when the result is
 * Accepted. ChmodDialog keeps the permissions solely in its nine check boxes, which mode() reads,
 * setMode() writes and refresh() shows as text.
 */
#include "ui/files/file_dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/files/shown_text.h"
#include "l10n/app_localizations.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/kit/text_field.h"

namespace ostrel {

namespace {

// Results of the conflict dialog's buttons (Rejected, 0, is closing it: cancel).
enum ConflictResult { cancelResult = 10, skipAllResult, skipResult, overwriteAllResult, overwriteResult };

}  // namespace

Task<std::optional<QString>> askName(QPointer<QWidget> context, QString title, QString current) {
    if (!context) co_return std::nullopt;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, title);
    dialog->setObjectName(QStringLiteral("nameDialog"));
    auto* field = new TextField(l10n.fmName(), dialog);
    field->lineEdit()->setObjectName(QStringLiteral("name"));
    field->setText(current);
    dialog->contentLayout()->addWidget(field);
    dialog->addButton(l10n.cancel(), QDialog::Rejected);
    QPushButton* save = dialog->addButton(l10n.save(), QDialog::Accepted);
    save->setDefault(true);
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, dialog, [dialog] { dialog->accept(); });
    field->lineEdit()->setFocus();
    field->lineEdit()->selectAll();
    QPointer<TextField> alive(field);
    int result = QDialog::Rejected;
    QString answer;
    // The text is read before the dialog deletes itself.
    QObject::connect(dialog, &QDialog::finished, field, [alive, &answer] {
        if (alive) answer = alive->text().trimmed();
    });
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return std::nullopt;
    }
    // Accepting with only spaces in the field returns an empty string, not nothing, so the caller
    // has to tell the two apart.
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return answer;
}

Task<bool> askDeleteEntries(QPointer<QWidget> context, std::vector<FsEntry> entries) {
    const AppLocalizations& l10n = texts();
    // An empty list is answered no before any question is put, which also keeps front() below
    // valid. A single entry is named in the title, several are only counted.
    if (entries.empty()) co_return false;
    const QString title = entries.size() == 1 ? l10n.fmDeleteOneTitle(shownText(entries.front().name))
                                              : l10n.sftpDeleteMany(int(entries.size()));
    co_return co_await askDestructive(context, title, l10n.fmDeleteText(), l10n.cancel(), l10n.deleteAction(),
                                      QStringLiteral("deleteDialog"));
}

ChmodDialog::ChmodDialog(QWidget* context, const FsEntry& entry)
    : ModalDialog(context, texts().fmPermissionsTitle(shownText(entry.name))) {
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("chmodDialog"));
    auto* table = new QWidget(this);
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    const QString columns[3] = {l10n.fmRead(), l10n.fmWrite(), l10n.fmExecute()};
    const QString rows[3] = {l10n.fmOwner(), l10n.fmGroup(), l10n.fmOthers()};
    for (int column = 0; column < 3; ++column)
        grid->addWidget(plainLabel(columns[column], table), 0, column + 1, Qt::AlignHCenter);
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(plainLabel(rows[row], table), row + 1, 0);
        for (int column = 0; column < 3; ++column) {
            // Bits run down from 8 as the table is read left to right, top to bottom: owner read
            // is 8 (0400), group execute in row 1, column 2 is 8 - 5 = 3 (0010), and others
            // execute is 0 (0001).
            const int bit = 8 - (row * 3 + column);
            auto* box = new QCheckBox(table);
            box->setObjectName(QStringLiteral("bit%1").arg(bit));
            box->setAccessibleName(rows[row] + u' ' + columns[column]);
            boxes_[bit] = box;
            grid->addWidget(box, row + 1, column + 1, Qt::AlignHCenter);
            connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
        }
    }
    contentLayout()->addWidget(table);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("modeSummary"));
    summary_->setFont(monoFont(14));
    contentLayout()->addWidget(summary_);
    addButton(l10n.cancel(), QDialog::Rejected);
    QPushButton* save = addButton(l10n.save(), QDialog::Accepted);
    save->setDefault(true);
    // Has to come last: setMode ends in refresh, which needs all nine boxes and summary_ to exist.
    setMode(startingMode(entry));
}

int ChmodDialog::startingMode(const FsEntry& entry) {
    // Only the nine low bits are kept, so 02755 starts as 0755. A given mode of 0 is used as it
    // is; the defaults below apply just when there is none.
    if (entry.mode) return *entry.mode & 0777;
    return entry.isDir ? 0755 : 0644;
}

int ChmodDialog::mode() const {
    int mode = 0;
    for (int bit = 0; bit < 9; ++bit)
        if (boxes_[bit]->isChecked()) mode |= 1 << bit;
    return mode;
}

void ChmodDialog::setMode(int mode) {
    for (int bit = 0; bit < 9; ++bit) {
        // With signals blocked, setting the boxes does not refresh the summary through half-set
        // modes; the one refresh follows the loop.
        const QSignalBlocker quiet(boxes_[bit]);
        boxes_[bit]->setChecked(mode & (1 << bit));
    }
    refresh();
}

void ChmodDialog::refresh() {
    const int bits = mode();
    // Octal, padded with zeros to three digits: 0644 shows as 644 and 0044 as 044.
    summary_->setText(QStringLiteral("%1").arg(bits, 3, 8, QChar(u'0')) + QStringLiteral("  ") + formatMode(bits));
}

// The result joins the entry's special bits, which the dialog does not show, to the nine chosen
// ones: 02000 and 0750 give 02750.
Task<std::optional<int>> askPermissions(QPointer<QWidget> context, FsEntry entry) {
    if (!context) co_return std::nullopt;
    auto* dialog = new ChmodDialog(context, entry);
    QPointer<ChmodDialog> alive(dialog);
    int chosen = 0;
    QObject::connect(dialog, &QDialog::finished, dialog, [alive, &chosen] {
        if (alive) chosen = alive->mode();
    });
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return std::nullopt;
    }
    if (result != QDialog::Accepted) co_return std::nullopt;
    // Only the nine bits are the dialog's: set-user-ID, set-group-ID and sticky stay.
    co_return (entry.specialBits & 07000) | chosen;
}

Task<ConflictChoice> askConflict(QPointer<QWidget> context, FsEntry existing, QPointer<ModalDialog>* shown) {
    if (!context) co_return ConflictChoice::cancel;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.fmConflictTitle(shownText(existing.name)));
    dialog->setObjectName(QStringLiteral("conflictDialog"));
    dialog->setBodyText(l10n.fmConflictText(shownText(existing.path), formatSize(existing.size)));
    dialog->addButton(l10n.fmCancelTransfer(), cancelResult);
    dialog->addButton(l10n.fmSkipAll(), skipAllResult);
    dialog->addButton(l10n.fmSkip(), skipResult);
    dialog->addButton(l10n.fmOverwriteAll(), overwriteAllResult);
    QPushButton* overwrite = dialog->addButton(l10n.fmOverwrite(), overwriteResult);
    setStyleKind(overwrite, "filled");
    overwrite->setDefault(true);
    // Five buttons side by side, none of them cut.
    int buttons = 0;
    // Has to follow the last addButton, since it measures the buttons present. Five buttons with
    // hints of 110 need 5 * (110 + 12) = 610, making the dialog 658 wide; hints of 80 come to 460
    // + 48 = 508, so the floor of 520 applies.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) buttons += button->sizeHint().width() + 12;
    dialog->setDialogWidth(std::max(520, buttons + 48));
    dialog->fitToContent();
    // Set before the wait begins, so the owner can reach the dialog while this coroutine is
    // suspended. As a QPointer it clears itself when the dialog is deleted.
    if (shown) *shown = dialog;
    int result = QDialog::Rejected;
    try {
        result = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return ConflictChoice::cancel;
    }
    switch (result) {
        case skipAllResult: co_return ConflictChoice::skipAll;
        case skipResult: co_return ConflictChoice::skip;
        case overwriteAllResult: co_return ConflictChoice::overwriteAll;
        case overwriteResult: co_return ConflictChoice::overwrite;
        // Takes cancelResult, Rejected and any other value, so closing the dialog without a choice
        // never overwrites or skips a file.
        default: co_return ConflictChoice::cancel;
    }
}

}  // namespace ostrel
