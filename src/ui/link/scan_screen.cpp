#include "ui/link/scan_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/diag/diag.h"
#include "l10n/app_localizations.h"
#include "ui/help/agent_help_screen.h"
#include "ui/import/file_picker.h"
#include "ui/kit/buttons.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/link/link_icons.h"
#include "ui/link/qr_decode.h"

namespace ostrel {

namespace {

constexpr int kMaxContentWidth = 560;
// A screenshot of a large screen is well under this; anything bigger is not read.
constexpr int kMaxImagePixels = 64 * 1024 * 1024;

// Only the prefix is compared, and case matters; the rest of the link goes to the caller
// unchecked.
bool ourLink(const QString& text) {
    return text.startsWith(QStringLiteral("ostrel://"));
}

QImage readImage(const QString& path) {
    QImageReader reader(path);
    const QSize size = reader.size();
    // The product is taken in 64 bits: 50000 by 50000 is 2.5 billion, more than an int holds. 8192
    // by 8192 is exactly the limit and still passes. The null image returned here looks like a
    // failed read, so openImage() shows the same note for both.
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxImagePixels) return {};
    return reader.read();
}

}  // namespace

ScanScreen::ScanScreen(QWidget* parent) : Page(parent) {
    setObjectName(QStringLiteral("scanScreen"));
    const AppLocalizations& l10n = texts();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.scanTitle(), true, this));

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    // Where a phone shows its camera: here, the ways to hand over a picture of the code.
    auto* viewfinder = new QFrame(column);
    setStyleKind(viewfinder, "card");
    auto* finder = new QVBoxLayout(viewfinder);
    finder->setContentsMargins(24, 32, 24, 32);
    finder->setSpacing(16);
    finder->addWidget(new LinkIconLabel(LinkIcon::scan, 96, Tone::primary, viewfinder), 0,
                      Qt::AlignHCenter);
    QLabel* text = plainLabel(l10n.scanDesktopText(), viewfinder, true);
    text->setAlignment(Qt::AlignHCenter);
    finder->addWidget(text);
    auto* buttons = new QWidget(viewfinder);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(12);
    QPushButton* open = filledButton(l10n.scanOpenImage(), buttons);
    open->setObjectName(QStringLiteral("scanOpenImage"));
    connect(open, &QPushButton::clicked, this, [this] { openImage().detach(); });
    QPushButton* paste = tonalButton(l10n.scanFromClipboard(), buttons);
    paste->setObjectName(QStringLiteral("scanClipboard"));
    connect(paste, &QPushButton::clicked, this, [this] { takeClipboard(); });
    buttonRow->addStretch(1);
    buttonRow->addWidget(open);
    buttonRow->addWidget(paste);
    buttonRow->addStretch(1);
    finder->addWidget(buttons);
    // Stays hidden until the first failed try, when note() fills and shows it.
    note_ = plainLabel({}, viewfinder, true);
    note_->setObjectName(QStringLiteral("scanNote"));
    note_->setAlignment(Qt::AlignHCenter);
    setStyleRole(note_, "error");
    note_->hide();
    finder->addWidget(note_);
    layout->addWidget(viewfinder);

    QLabel* hint = plainLabel(l10n.scanAgentHint(), column, true);
    hint->setAlignment(Qt::AlignHCenter);
    layout->addWidget(hint);
    QPushButton* help = textButton(l10n.agentHelpLink(), column);
    help->setObjectName(QStringLiteral("scanHelp"));
    connect(help, &QPushButton::clicked, this, [this] { openAgentHelp(); });
    layout->addWidget(help, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    outer->addWidget(plainScrollArea(centered(column, kMaxContentWidth, nullptr), this), 1);
}

ScanScreen::~ScanScreen() {
    // After a hit examine() has already settled the promise, and it must not be settled twice.
    if (!closed_.isSettled()) closed_.resolve(std::optional<QString>());
}

void ScanScreen::examine(const QImage& image) {
    // A picture can still arrive after a hit, for instance from a file picker left open; it must
    // not settle the promise again.
    if (done_) return;
    const QStringList found = decodeQrCodes(image);
    Diag::write(QStringLiteral("scan: %1 codes in the image").arg(found.size()));
    for (const QString& text : found) {
        if (!ourLink(text)) continue;
        done_ = true;
        closed_.resolve(std::optional<QString>(text));
        // Pops only while this page is on top, since another page may lie over it, such as the
        // agent help.
        if (Navigator* navigator = Navigator::of(this); navigator && navigator->top() == this)
            navigator->pop();
        return;
    }
    // Codes that decodeQrCodes() leaves out, such as those with invalid UTF-8, count as no code at
    // all.
    note(found.isEmpty() ? texts().scanNoCode() : texts().scanNotOstrel());
}

Task<void> ScanScreen::openImage() {
    // The page may be destroyed while the picker is open, so after the co_await its members are
    // reached only through `self`, once that is checked. A pick without a path ends quietly, with
    // no note.
    QPointer<ScanScreen> self(this);
    Task<PickedFile> picking = pickFile(self.data(), texts().scanChooseImage());
    const PickedFile picked = co_await picking;
    if (!self || !picked.path) co_return;
    const QImage image = readImage(*picked.path);
    if (image.isNull()) {
        self->note(texts().scanUnreadableImage());
        co_return;
    }
    self->examine(image);
}

void ScanScreen::takeClipboard() {
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) {
        note(texts().scanNoClipboardImage());
        return;
    }
    examine(image);
}

void ScanScreen::note(const QString& text) {
    note_->setText(text);
    note_->show();
}

void ScanScreen::openAgentHelp() {
    if (Navigator* navigator = Navigator::of(this)) navigator->push(new AgentHelpScreen);
}

Task<std::optional<QString>> openScanScreen(QPointer<QWidget> context) {
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator) co_return std::nullopt;
    auto* screen = new ScanScreen;
    // The task is taken before the push, and after it only `closing` is used, because the screen
    // may be gone by the time the wait ends.
    Task<std::optional<QString>> closing = screen->closed();
    navigator->push(screen);
    co_return co_await closing;
}

}  // namespace ostrel
