/*
 * Shows the saved hosts as a list, or a hint when there are none, with a dismissible notice above
 * about data files that were set aside. The constructor creates the fixed widgets once, without
 * most of their texts and colours. rebuild() then fills those in from the application state, the
 * current texts and the colour scheme, and runs again whenever the state reports a change. Host
 * rows are not updated in place but made anew each time.
 */
#include "ui/home/home_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "l10n/app_localizations.h"
#include "ui/kit/icons.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 960;

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // names and addresses come from files and servers
    return label;
}

// One row: the host's name over "user@address[:port]".
QWidget* hostRow(const Host& host, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(2);
    auto* name = plainLabel(row);
    name->setText(host.name);
    // The font is copied, changed and set again, so the size stays relative to the default: 10
    // points become 11.
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.1);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    auto* address = plainLabel(row);
    address->setText(hostAddressLine(host));
    QPalette palette = address->palette();
    // The colour is fixed when the row is made; a new scheme reaches it because rebuild() replaces
    // the rows.
    palette.setColor(QPalette::WindowText, currentColorScheme().onSurfaceVariant);
    address->setPalette(palette);
    layout->addWidget(name);
    layout->addWidget(address);
    return row;
}

}  // namespace

HomePage::HomePage(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(this);
    column->setMaximumWidth(kMaxContentWidth);
    // The factors 1, 100 and 1 give the column nearly all the width until it reaches its maximum;
    // the rest is then shared by the sides. A page 816 wide gives it about 800, one 1360 wide
    // gives it 960 with 200 on each side.
    outer->addStretch(1);
    outer->addWidget(column, 100);
    outer->addStretch(1);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    notice_ = new QFrame(column);
    notice_->setObjectName(QStringLiteral("notice"));
    // Without this the frame would not paint the Window colour that rebuild() sets.
    notice_->setAutoFillBackground(true);
    auto* noticeLayout = new QHBoxLayout(notice_);
    noticeLayout->setContentsMargins(16, 10, 10, 10);
    noticeText_ = plainLabel(notice_);
    noticeText_->setWordWrap(true);
    dismissButton_ = new QPushButton(notice_);
    connect(dismissButton_, &QPushButton::clicked, this, [this] {
        // Remembered so that the next rebuild() does not bring the notice back; it lasts as long
        // as this page object.
        noticeDismissed_ = true;
        notice_->hide();
    });
    noticeLayout->addWidget(noticeText_, 1);
    noticeLayout->addWidget(dismissButton_, 0, Qt::AlignTop);
    layout->addWidget(notice_);

    content_ = new QStackedWidget(column);
    hostList_ = new QListWidget(content_);
    hostList_->setFrameShape(QFrame::NoFrame);
    hostList_->setSelectionMode(QAbstractItemView::NoSelection);
    hostList_->setFocusPolicy(Qt::NoFocus);
    // buildEmptyState() uses content_ as parent, so the stack must exist by now. It also sets the
    // empty-state labels that rebuild() writes to.
    emptyState_ = buildEmptyState();
    content_->addWidget(hostList_);
    content_->addWidget(emptyState_);
    layout->addWidget(content_, 1);

    connect(&state_, &AppState::changed, this, &HomePage::rebuild);
    // The signal covers later changes only, so the first filling is done by hand, after all
    // widgets exist.
    rebuild();
}

QWidget* HomePage::buildEmptyState() {
    auto* page = new QWidget(content_);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(24, 48, 24, 24);
    auto* column = new QWidget(page);
    column->setMaximumWidth(520);
    row->addStretch(1);
    row->addWidget(column, 100, Qt::AlignTop);
    row->addStretch(1);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    emptyIcon_ = new QLabel(column);
    emptyIcon_->setAlignment(Qt::AlignHCenter);
    emptyHeading_ = plainLabel(column);
    emptyHeading_->setAlignment(Qt::AlignHCenter);
    QFont headingFont = emptyHeading_->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.6);
    headingFont.setWeight(QFont::DemiBold);
    emptyHeading_->setFont(headingFont);
    emptyText_ = plainLabel(column);
    emptyText_->setAlignment(Qt::AlignHCenter);
    emptyText_->setWordWrap(true);
    layout->addWidget(emptyIcon_);
    layout->addWidget(emptyHeading_);
    layout->addWidget(emptyText_);
    return page;
}

void HomePage::rebuild() {
    const AppLocalizations& l10n = texts();
    const ColorScheme& scheme = currentColorScheme();

    const QStringList setAside = state_.dataFilesSetAside();
    // Both conditions count: some file was set aside, and the user has not dismissed the notice.
    notice_->setVisible(!setAside.isEmpty() && !noticeDismissed_);
    noticeText_->setText(l10n.dataSetAside(setAside));
    dismissButton_->setText(l10n.dismiss());
    QPalette noticePalette = notice_->palette();
    noticePalette.setColor(QPalette::Window, scheme.errorContainer);
    noticePalette.setColor(QPalette::WindowText, scheme.onErrorContainer);
    notice_->setPalette(noticePalette);

    emptyIcon_->setPixmap(terminalIcon(72, scheme.primary, devicePixelRatioF()));
    emptyHeading_->setText(l10n.noServersYet());
    emptyText_->setText(l10n.noServersText());
    QPalette textPalette = emptyText_->palette();
    textPalette.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
    emptyText_->setPalette(textPalette);

    QPalette listPalette = hostList_->palette();
    listPalette.setColor(QPalette::Base, scheme.surface);  // rows sit on the page itself
    hostList_->setPalette(listPalette);
    fillHostList();
    // Chosen anew on each rebuild, so adding the first host or removing the last one switches the
    // page.
    content_->setCurrentWidget(state_.hosts().empty() ? emptyState_ : hostList_);
}

void HomePage::fillHostList() {
    // Clearing removes the old items along with their row widgets, so repeated rebuilds do not
    // pile up rows.
    hostList_->clear();
    for (const HostPtr& host : state_.hosts()) {
        auto* item = new QListWidgetItem(hostList_);
        QWidget* row = hostRow(*host, hostList_);
        // The item itself has no text, so without this hint the list would not reserve the height
        // the row widget needs.
        item->setSizeHint(row->sizeHint());
        hostList_->setItemWidget(item, row);
    }
}

}  // namespace ostrel
