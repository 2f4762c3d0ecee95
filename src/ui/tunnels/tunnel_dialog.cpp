/*
 * Runs a modal form for one port forward, validates what was typed and hands the record back
 * through a coroutine. editTunnel allocates an optional that it shares with the dialog; save()
 * fills it just before closing as accepted, and the coroutine reads it once run() has finished.
 * Field texts go through checkTunnelFields, which parses ports with parsePortText. Errors stay
 * hidden until a failed save sets checking_; from then on typing and changes of kind check again.
 * refresh() brings texts and visibility in line with the chosen kind and the switch, and ends by
 * fitting the height.
 */
#include "ui/tunnels/tunnel_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <memory>

#include "l10n/app_localizations.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/containers.h"
#include "ui/kit/labels.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/segmented_button.h"
#include "ui/kit/style.h"
#include "ui/kit/switch.h"
#include "ui/kit/text_field.h"

namespace ostrel {

// The range is left to the caller: "70000" comes back as 70000, and " 8080 " as 8080. The cap of
// six characters keeps the value at 999999 or less, so toInt() cannot overflow; it counts leading
// zeros too, so "000080" gives 80 while "0000080" gives nothing.
std::optional<int> parsePortText(const QString& text) {
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 6) return std::nullopt;
    // ASCII digits are tested by hand because toInt() alone would also take a sign, as in "+80" or
    // "-1".
    for (QChar c : digits)
        if (c < u'0' || c > u'9') return std::nullopt;
    return digits.toInt();
}

// Fills in every error at once instead of stopping at the first. A local forward with listen port
// "80", a blank host and target port "0" gets all three texts.
TunnelFieldErrors checkTunnelFields(const AppLocalizations& l10n, ForwardKind kind,
                                    const QString& listenPort, const QString& targetHost,
                                    const QString& targetPort) {
    TunnelFieldErrors errors;
    // Ports below 1024 need root on both ends, on the server too.
    const std::optional<int> listen = parsePortText(listenPort);
    // The empty optional is tested before it is dereferenced, so blank or non-numeric text gets
    // the same message as a number out of range. Both 1024 and 65535 pass.
    if (!listen || *listen < 1024 || *listen > 65535) errors.listenPort = l10n.listenPortRange();
    // For SOCKS the target errors stay empty, so whatever is left in the hidden target fields
    // cannot block saving.
    if (kind != ForwardKind::dynamic) {
        const std::optional<int> target = parsePortText(targetPort);
        if (!target || *target < 1 || *target > 65535) errors.targetPort = l10n.portRange();
        if (targetHost.trimmed().isEmpty()) errors.targetHost = l10n.enterAddress();
    }
    return errors;
}

namespace {

class TunnelDialog : public ModalDialog {
public:
    // `forward` is read only while the widgets are filled; no reference to it is kept, so the
    // caller's record stays unchanged whatever is typed here.
    TunnelDialog(QWidget* context, const std::optional<PortForward>& forward,
                 std::shared_ptr<std::optional<PortForward>> result)
        : ModalDialog(context, forward ? texts().editTunnel() : texts().addTunnel()),
          result_(std::move(result)) {
        const AppLocalizations& l10n = texts();
        setObjectName(QStringLiteral("tunnelDialog"));
        setDialogWidth(480);

        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        kind_ = new SegmentedButton(content);
        kind_->setObjectName(QStringLiteral("kind"));
        kind_->addSegment(l10n.tunnelLocal(), static_cast<int>(ForwardKind::local));
        kind_->addSegment(l10n.tunnelRemote(), static_cast<int>(ForwardKind::remote));
        kind_->addSegment(l10n.tunnelSocks(), static_cast<int>(ForwardKind::dynamic));
        // Selected before currentChanged is connected below: refresh() uses widgets whose pointers
        // are not set yet at this point.
        kind_->setCurrent(static_cast<int>(forward ? forward->kind : ForwardKind::local));
        layout->addWidget(kind_);
        explanation_ = plainLabel({}, content, true);
        setStyleRole(explanation_, "secondary");
        layout->addWidget(explanation_);

        listenPort_ = new TextField({}, content);
        listenPort_->lineEdit()->setObjectName(QStringLiteral("listenPort"));
        listenPort_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
        if (forward) listenPort_->setText(QString::number(forward->l));
        layout->addWidget(listenPort_);

        target_ = new QWidget(content);
        auto* targetLayout = new QVBoxLayout(target_);
        targetLayout->setContentsMargins(0, 0, 0, 0);
        targetLayout->setSpacing(10);
        targetHost_ = new TextField(l10n.targetHost(), target_);
        targetHost_->lineEdit()->setObjectName(QStringLiteral("targetHost"));
        targetHost_->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly |
                                                     Qt::ImhNoAutoUppercase);
        // An edited forward without a host, such as a SOCKS one, also starts with "localhost", so
        // switching it to another kind offers a usable host.
        targetHost_->setText(forward && !forward->h.isEmpty() ? forward->h
                                                              : QStringLiteral("localhost"));
        targetPort_ = new TextField(l10n.targetPort(), target_);
        targetPort_->lineEdit()->setObjectName(QStringLiteral("targetPort"));
        targetPort_->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
        // A target port of 0 counts as none and leaves the field empty, since 0 would fail the
        // check anyway.
        if (forward && forward->r != 0) targetPort_->setText(QString::number(forward->r));
        targetLayout->addWidget(targetHost_);
        targetLayout->addWidget(targetPort_);
        layout->addWidget(target_);
        // SOCKS hides the target but keeps its room, so that the dialog keeps its height
        // and the switches their place when the kind changes.
        QSizePolicy keepRoom = target_->sizePolicy();
        keepRoom.setRetainSizeWhenHidden(true);
        target_->setSizePolicy(keepRoom);

        autoStart_ = new SwitchTile(l10n.startWithSession(), {}, content);
        autoStart_->setObjectName(QStringLiteral("startWithSession"));
        autoStart_->control()->setChecked(forward ? forward->autoStart : true);
        allInterfaces_ = new SwitchTile(l10n.listenAll(), {}, content);
        allInterfaces_->setObjectName(QStringLiteral("listenAll"));
        allInterfaces_->control()->setChecked(forward && forward->all);
        // Turning on now arrives as turnOnRequested, and confirmAllInterfaces() sets the state
        // itself after the answer.
        allInterfaces_->control()->setInterceptTurnOn(true);
        warning_ = plainLabel(l10n.listenAllWarning(), content, true);
        warning_->setObjectName(QStringLiteral("listenAllWarning"));
        setStyleRole(warning_, "error");
        for (ListTile* tile : {static_cast<ListTile*>(autoStart_),
                               static_cast<ListTile*>(allInterfaces_)})
            tile->setVerticalPadding(2);
        layout->addWidget(autoStart_);
        layout->addWidget(allInterfaces_);
        layout->addWidget(warning_);

        // fitHeight() reaches the fields' layout through scroll_->widget(), so `content` has to
        // stay the scroll area's widget.
        scroll_ = plainScrollArea(content, this);
        contentLayout()->addWidget(scroll_);

        addButton(l10n.cancel(), QDialog::Rejected);
        addButton(l10n.save(), [this] { save(); })->setDefault(true);

        connect(kind_, &SegmentedButton::currentChanged, this, [this] { refresh(); });
        connect(allInterfaces_->control(), &Switch::turnOnRequested, this,
                [this] { confirmAllInterfaces().detach(); });
        connect(allInterfaces_->control(), &Switch::toggled, this, [this] { refresh(); });
        // textEdited reports typing but not setText(), so filling fields from code triggers no
        // check.
        for (TextField* field : {listenPort_, targetHost_, targetPort_})
            connect(field->lineEdit(), &QLineEdit::textEdited, this, [this] {
                if (checking_) check();
            });
        // Comes after all the pointers are set. It also supplies the explanation and the listen
        // port's label, both created empty above.
        refresh();
        if (!forward) listenPort_->lineEdit()->setFocus();
    }

protected:
    void showEvent(QShowEvent* event) override {
        // Measured again now that the style sheet has given every part its final size.
        fitHeight();
        ModalDialog::showEvent(event);
    }

private:
    // The segments were added with the enum's values as their ids, which is what makes this cast
    // back valid.
    ForwardKind kind() const { return static_cast<ForwardKind>(kind_->current()); }

    // Runs at construction, on a change of kind and when the all-interfaces switch toggles. The
    // height is fitted last because the explanation, the warning and the error texts can all alter
    // what the fields need.
    void refresh() {
        const AppLocalizations& l10n = texts();
        const ForwardKind k = kind();
        explanation_->setText(k == ForwardKind::local    ? l10n.tunnelLocalHelp()
                              : k == ForwardKind::remote ? l10n.tunnelRemoteHelp()
                                                         : l10n.tunnelSocksHelp());
        listenPort_->label()->setText(k == ForwardKind::remote ? l10n.portOnServer()
                                                               : l10n.portOnDevice());
        target_->setVisible(k != ForwardKind::dynamic);
        warning_->setVisible(allInterfaces_->control()->isChecked());
        if (checking_) check();
        fitHeight();
    }

    // As tall as the content, as long as the dialog fits on the screen; beyond that the
    // fields scroll.
    void fitHeight() {
        // Measured at the width left beside a scroll bar, so that a scroll bar never shows
        // because of the narrower text it brings.
        const QMargins margins = layout()->contentsMargins();
        // With a dialog 480 wide, margins of 24 on both sides and a 12 pixel scroll bar, the texts
        // are measured at 480 - 24 - 24 - 12 = 420.
        const int width = this->width() - margins.left() - margins.right() -
                          scroll_->verticalScrollBar()->sizeHint().width();
        // The explanation as tall as the longest of the three kinds' texts, for the same
        // reason the target keeps its room.
        const AppLocalizations& l10n = texts();
        // The rectangle's height of 0 below sets no limit: boundingRect() returns the height the
        // wrapped text needs at this width.
        int explanationHeight = 0;
        for (const QString& text :
             {l10n.tunnelLocalHelp(), l10n.tunnelRemoteHelp(), l10n.tunnelSocksHelp()})
            explanationHeight = std::max(
                explanationHeight,
                explanation_->fontMetrics()
                    .boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text)
                    .height());
        explanation_->setMinimumHeight(explanationHeight);
        QLayout* content = scroll_->widget()->layout();
        // Layouts cache their size hints; without this the measurement could miss the minimum
        // height just set.
        content->invalidate();
        const int wanted = content->totalHeightForWidth(width);
        // Everything around the fields: the dialog's height with them at full height, less
        // theirs.
        scroll_->setFixedHeight(wanted);
        // Drops the outer layout's cached sizes as well, so that the next line counts the scroll
        // area at its new fixed height.
        layout()->invalidate();
        // If the whole dialog measures 700 with fields of 520, the title, buttons and margins take
        // 180.
        const int chrome = layout()->totalHeightForWidth(this->width()) - wanted;
        const QScreen* screen = this->screen();
        const int room = screen ? screen->availableGeometry().height() - 48 : 640;
        // Continuing with 520 and 180: a screen with 768 available leaves 720 - 180 = 540, so the
        // fields get their full 520. With 600 available they get 552 - 180 = 372 and scroll. With
        // 300 the remaining 72 is raised to 120, which keeps a usable strip of fields even if the
        // dialog then exceeds the room.
        scroll_->setFixedHeight(std::max(120, std::min(wanted, room - chrome)));
        fitToContent();
    }

    // Shows the result in the fields as well as returning it. Every field is set on each call,
    // with an empty text where it is right, so messages from an earlier check disappear.
    bool check() {
        const TunnelFieldErrors errors =
            checkTunnelFields(texts(), kind(), listenPort_->text(), targetHost_->text(),
                              targetPort_->text());
        const bool socks = kind() == ForwardKind::dynamic;
        listenPort_->setErrorText(errors.listenPort);
        targetHost_->setErrorText(socks ? QString() : errors.targetHost);
        targetPort_->setErrorText(socks ? QString() : errors.targetPort);
        return !errors.any();
    }

    void save() {
        if (!check()) {
            // From here on the textEdited handlers and refresh() check again, so a message goes
            // away as soon as its field is corrected. The height is fitted again because the new
            // messages may take up room.
            checking_ = true;
            fitHeight();
            return;
        }
        // Built from a fresh record: for SOCKS, `h` and `r` keep their defaults and the hidden
        // fields' texts are not stored.
        PortForward forward;
        forward.kind = kind();
        // Dereferencing relies on the check() above having passed for the same texts; the same
        // goes for the target port below.
        forward.l = *parsePortText(listenPort_->text());
        if (forward.kind != ForwardKind::dynamic) {
            forward.h = targetHost_->text().trimmed();
            forward.r = *parsePortText(targetPort_->text());
        }
        forward.all = allInterfaces_->control()->isChecked();
        // Whoever saves it on has read the warning under the switch.
        if (forward.all) forward.allOk = true;
        forward.autoStart = autoStart_->control()->isChecked();
        *result_ = forward;
        // Must follow the write to *result_, because accepting lets editTunnel go on and read it.
        done(QDialog::Accepted);
    }

    // Turning the switch on asks first; only "OK" turns it on.
    Task<void> confirmAllInterfaces() {
        // The dialog can be destroyed while the question is open. After the co_await its members
        // are therefore reached through this pointer, not through `this`.
        QPointer<TunnelDialog> self(this);
        const AppLocalizations& l10n = texts();
        Task<bool> asked = askConfirm(this, l10n.listenAll(), l10n.listenAllWarning(),
                                      l10n.cancel(), l10n.ok(), QStringLiteral("listenAllConfirm"));
        const bool yes = co_await asked;
        // The toggled connection then runs refresh(), which reveals the warning.
        if (yes && self) self->allInterfaces_->control()->setChecked(true);
    }

    // Owned jointly with editTunnel's coroutine, so the value outlives the dialog if that is
    // deleted first.
    std::shared_ptr<std::optional<PortForward>> result_;
    SegmentedButton* kind_;
    QLabel* explanation_;
    TextField* listenPort_;
    QWidget* target_;
    TextField* targetHost_;
    TextField* targetPort_;
    SwitchTile* autoStart_;
    SwitchTile* allInterfaces_;
    QLabel* warning_;
    QScrollArea* scroll_;
    // Set by the first save that fails and never cleared while the dialog lives.
    bool checking_ = false;
};

}  // namespace

Task<std::optional<PortForward>> editTunnel(QPointer<QWidget> context,
                                            std::optional<PortForward> forward) {
    if (!context) co_return std::nullopt;
    auto result = std::make_shared<std::optional<PortForward>>();
    auto* dialog = new TunnelDialog(context, forward, result);
    int answer = QDialog::Rejected;
    try {
        answer = co_await dialog->run();
    } catch (const BrokenPromise&) {
        // A dialog that ends without delivering an answer counts as cancelled.
        co_return std::nullopt;
    }
    // `context` is tested a second time because the widget may have gone while the dialog was
    // open; an accepted forward is then dropped.
    if (answer != QDialog::Accepted || !context) co_return std::nullopt;
    co_return *result;
}

}  // namespace ostrel
