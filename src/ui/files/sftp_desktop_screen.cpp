/*
 * Builds a two-sided file manager for one host and runs its transfers. The constructor lays out
 * the widgets, then a detached coroutine connects and lists the login folder; after that the
 * server panel, or an error text, replaces the spinner. Sends and drops from either panel go
 * through requestTransfer() into one queue, whose callbacks ask about conflicts and refresh the
 * target panel. Coroutines hold the screen through a QPointer and test it before using it after a
 * wait, because the user may leave meanwhile. On destruction the queue and sessions move into a
 * last coroutine that closes them in order.
 */
#include "ui/files/sftp_desktop_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "core/files/local_fs.h"
#include "core/files/panel_controller.h"
#include "core/files/sftp_client.h"
#include "core/files/sftp_fs.h"
#include "core/files/shown_text.h"
#include "core/files/transfer_request.h"
#include "core/ssh/ssh_client.h"
#include "l10n/app_localizations.h"
#include "ui/dialogs/connection_dialogs.h"
#include "ui/files/file_dialogs.h"
#include "ui/files/file_drag.h"
#include "ui/files/file_panel.h"
#include "ui/files/queue_view.h"
#include "ui/kit/labels.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/style.h"
#include "ui/kit/title_bar.h"
#include "ui/theme/app_theme.h"

namespace ostrel {

namespace {

// A hairline in the scheme's outline colour between the panels and the transfer list.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    // The colour is read at paint time, so a changed scheme shows with the next repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), currentColorScheme().outlineVariant);
    }
};

}  // namespace

SftpDesktopScreen::SftpDesktopScreen(AppState& state, HostPtr host, QWidget* parent, Clock& clock)
    : Page(parent), state_(state), host_(std::move(host)), clock_(clock) {
    // The widgets must exist before connecting starts, since the outcome is shown in right_ and
    // serverError_.
    build();
    connectWith(QPointer<SftpDesktopScreen>(this), state_, host_).detach();
}

SftpDesktopScreen::SftpDesktopScreen(AppState& state, HostPtr host, std::shared_ptr<Fs> serverFs, QWidget* parent,
                                     Clock& clock)
    : Page(parent), state_(state), host_(std::move(host)), clock_(clock) {
    build();
    openServerWith(QPointer<SftpDesktopScreen>(this), std::move(serverFs)).detach();
}

SftpDesktopScreen::~SftpDesktopScreen() {
    // An open conflict question answers "cancel"; the running job then unwinds.
    if (conflict_) conflict_->reject();
    // The queue lives on in closeAfterTransfers(), so its signals must stop reaching this object
    // and the view, which are about to go.
    if (queue_) {
        queue_->disconnect(this);
        if (queueView_) queue_->disconnect(queueView_);
    }
    closeAfterTransfers(std::move(queue_), std::move(sftp_), std::move(ssh_)).detach();
}

Task<void> SftpDesktopScreen::closeAfterTransfers(std::unique_ptr<TransferQueue> queue,
                                                  std::shared_ptr<SftpClient> sftp, std::shared_ptr<SshClient> ssh) {
    // Closing the session under a running copy would leave its temporary file behind.
    if (queue) co_await queue->shutdown(kStopLimit);
    // The queue goes before the session its jobs copy through, and SFTP closes before the SSH
    // connection that carries it. Either pointer is null if the screen was left before that stage
    // of connecting.
    queue.reset();
    if (sftp) sftp->close();
    if (ssh) ssh->close();
}

void SftpDesktopScreen::build() {
    const AppLocalizations& l10n = texts();
    setObjectName(QStringLiteral("sftpDesktopScreen"));
    // The queue and the router come first because QueueView and the panels are handed them on
    // construction.
    startQueue();
    router_ = new DragRouter(
        [this](PanelController* source, QStringList paths, std::optional<QString> intoDir) {
            requestTransfer(source, std::move(paths), std::move(intoDir));
        },
        this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new TitleBar(l10n.fmScreenTitle(shownText(host_->name)), true, this));

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 4, 12, 8);
    bodyLayout->setSpacing(8);
    auto* panels = new QSplitter(Qt::Horizontal, body);
    panels->setChildrenCollapsible(false);
    panels->setHandleWidth(9);

    local_ = new PanelController(std::make_shared<LocalFs>(), this);
    FilePanel::Options localOptions;
    localOptions.title = l10n.fmThisComputer();
    localOptions.onSend = [this](QStringList paths, std::optional<QString> intoDir) {
        requestTransfer(local_, std::move(paths), std::move(intoDir));
    };
    localPanel_ = new FilePanel(local_, router_, std::move(localOptions), clock_, panels);
    panels->addWidget(localPanel_);

    right_ = new QStackedWidget(panels);
    auto* connecting = new QWidget(right_);
    auto* connectingLayout = new QVBoxLayout(connecting);
    auto* spinner = new QProgressBar(connecting);
    spinner->setObjectName(QStringLiteral("connecting"));
    // An empty range makes Qt draw a busy bar without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(96);
    connectingLayout->addStretch(1);
    connectingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    connectingLayout->addStretch(1);
    // A QStackedWidget shows the first page added, so the right side starts with the spinner.
    right_->addWidget(connecting);
    serverError_ = plainLabel(QString(), right_, true);
    serverError_->setObjectName(QStringLiteral("serverError"));
    serverError_->setAlignment(Qt::AlignCenter);
    serverError_->setContentsMargins(24, 24, 24, 24);
    setStyleRole(serverError_, "error");
    right_->addWidget(serverError_);
    panels->addWidget(right_);
    // Two halves of one width, whatever either side wants at first.
    panels->setStretchFactor(0, 1);
    panels->setStretchFactor(1, 1);
    localPanel_->setMinimumWidth(280);
    right_->setMinimumWidth(280);
    // QSplitter scales these to the real width: 809 pixels less the 9-pixel handle give 400 each.
    panels->setSizes({1000, 1000});
    bodyLayout->addWidget(panels, 1);

    bodyLayout->addWidget(new Divider(body));
    queueView_ = new QueueView(queue_.get(), body);
    queueView_->setFixedHeight(190);
    bodyLayout->addWidget(queueView_);
    outer->addWidget(body, 1);

    local_->openHome().detach();
}

void SftpDesktopScreen::startQueue() {
    // The callbacks hold a QPointer, not this, because the queue outlives the screen while it
    // shuts down.
    QPointer<SftpDesktopScreen> self(this);
    queue_ = std::make_unique<TransferQueue>(
        [self](TransferQueue::JobPtr, FsEntry existing) -> Task<std::optional<ConflictChoice>> {
            if (!self) return readyTask(std::optional<ConflictChoice>(ConflictChoice::cancel));
            return askConflictWith(self, std::move(existing));
        },
        [self](TransferQueue::JobPtr job) {
            if (self) self->onFinished(job);
        },
        clock_);
}

Task<std::optional<ConflictChoice>> SftpDesktopScreen::askConflictWith(QPointer<SftpDesktopScreen> self,
                                                                     FsEntry existing) {
    QPointer<ModalDialog> shown;
    auto asked = askConflict(self.data(), std::move(existing), &shown);
    // Stored before the wait, so that the destructor can reject the dialog while the question is
    // open.
    if (self) self->conflict_ = shown;
    const ConflictChoice choice = co_await asked;
    co_return choice;
}

// An upload lands on the server side, a download on the local one. The panel is listed again only
// if it still shows the job's target folder.
void SftpDesktopScreen::onFinished(const TransferQueue::JobPtr& job) {
    PanelController* panel = job->upload() ? server_ : local_;
    if (panel && panel->path() == job->intoDir) panel->refresh().detach();
}

// While server_ is null the request is dropped. The target is the side that is not the source:
// from local_ without intoDir, files go into the folder the server panel shows at this moment.
void SftpDesktopScreen::requestTransfer(PanelController* source, QStringList paths, std::optional<QString> intoDir) {
    if (!server_ || !source || paths.isEmpty()) return;
    PanelController* target = source == local_ ? server_ : local_;
    const QString into = intoDir.value_or(target->path());
    if (into.isEmpty()) return;
    // One folder aimed into itself refuses the whole request, so the other paths are not queued
    // either.
    if (const std::optional<QString> looped = folderIntoItself(*source->fs(), *target->fs(), paths, into)) {
        showSnackBar(this, texts().fmIntoItself(shownText(Fs::basename(*looped))));
        return;
    }
    queue_->add(source->fs(), target->fs(), std::move(paths), into);
}

// Static, with its own copies of self and host, as the screen may be destroyed during a co_await.
// A failure at any step, the first listing included, ends in showConnectionError() if the screen
// still exists.
Task<void> SftpDesktopScreen::connectWith(QPointer<SftpDesktopScreen> self, AppState& state, HostPtr host) {
    std::exception_ptr failure;
    try {
        co_await askMissingPasswords(self.data(), state, host);
        if (!self) co_return;
        std::shared_ptr<SshClient> ssh = co_await state.openClient(host, trustCallbackFor(self.data(), host->name));
        if (!self) {
            // The destructor ran before ssh_ was set, so it could not pass this client on for
            // closing.
            ssh->close();
            co_return;
        }
        self->ssh_ = ssh;
        std::shared_ptr<SftpClient> sftp = co_await SftpClient::open(ssh);
        if (!self) {
            // Only the SFTP session is left to close here: ssh_ was already stored, and the
            // destructor handed it on.
            sftp->close();
            co_return;
        }
        self->sftp_ = sftp;
        co_await openServerWith(self, std::make_shared<SftpFs>(sftp));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->showConnectionError(failure);
}

Task<void> SftpDesktopScreen::openServerWith(QPointer<SftpDesktopScreen> self, std::shared_ptr<Fs> fs) {
    if (!self) co_return;
    auto* controller = new PanelController(fs, self);
    QPointer<PanelController> alive(controller);
    // The login folder, listed once before the panel shows.
    const QString home = co_await fs->home();
    if (!self || !alive) co_return;
    co_await controller->open(home);
    if (!self || !alive) co_return;
    // An error with no entries counts as a failed connection, and connectWith() turns the rethrown
    // exception into the error page. An error beside some entries still shows the panel.
    if (controller->error() && controller->entries().empty()) std::rethrow_exception(controller->error());
    self->showServer(controller);
}

void SftpDesktopScreen::showServer(PanelController* controller) {
    // From here on requestTransfer() accepts requests.
    server_ = controller;
    FilePanel::Options options;
    options.title = host_->name;
    options.server = true;
    options.onSend = [this](QStringList paths, std::optional<QString> intoDir) {
        requestTransfer(server_, std::move(paths), std::move(intoDir));
    };
    // Files dropped from the system are local paths, so local_ is the source, and they go into the
    // server panel's current folder.
    options.onDropFromSystem = [this](QStringList paths) { requestTransfer(local_, std::move(paths), std::nullopt); };
    serverPanel_ = new FilePanel(server_, router_, std::move(options), clock_, right_);
    right_->addWidget(serverPanel_);
    right_->setCurrentWidget(serverPanel_);
}

void SftpDesktopScreen::showConnectionError(std::exception_ptr error) {
    connectionError_ = error;
    // serverPanel_ and server_ stay null after a failure, so serverReady() remains false and
    // transfers stay refused.
    Diag::write(QStringLiteral("file manager could not connect: ") + errorMessage(error), host_->id);
    serverError_->setText(texts().fmFileError(shownText(describeError(texts(), error))));
    right_->setCurrentWidget(serverError_);
}

}  // namespace ostrel
