#pragma once

// The desktop file manager for one saved server: the local disk on the left, the server's
// disk over SFTP on the right (its own SSH connection), the transfer list below. Leaving it
// cancels the transfers, waits a little for the running one to remove its temporary file,
// and then closes the SFTP session and the connection.

#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/files/transfer_queue.h"
#include "core/model/host.h"
#include "ui/kit/navigator.h"

class QStackedWidget;
class QLabel;

namespace ostrel {

class AppState;
class DragRouter;
class FilePanel;
class Fs;
class ModalDialog;
class PanelController;
class QueueView;
class SftpClient;
class SshClient;

class SftpDesktopScreen : public Page {
    Q_OBJECT

public:
    // Connects to `host` in the background.
    SftpDesktopScreen(AppState& state, HostPtr host, QWidget* parent = nullptr, Clock& clock = Clock::system());
    // With a server side that is already there (tests put a local folder in its place).
    SftpDesktopScreen(AppState& state, HostPtr host, std::shared_ptr<Fs> serverFs, QWidget* parent = nullptr,
                      Clock& clock = Clock::system());
    ~SftpDesktopScreen() override;

    PanelController* localController() const { return local_; }
    PanelController* serverController() const { return server_; }
    FilePanel* localPanel() const { return localPanel_; }
    FilePanel* serverPanel() const { return serverPanel_; }
    TransferQueue* queue() const { return queue_.get(); }
    QueueView* queueView() const { return queueView_; }
    DragRouter* router() const { return router_; }
    std::exception_ptr connectionError() const { return connectionError_; }
    // The server panel is shown (connected and listed).
    bool serverReady() const { return serverPanel_ != nullptr; }

    // The one way into the queue: from one panel to the other one, into `intoDir` or the
    // other panel's current folder.
    void requestTransfer(PanelController* source, QStringList paths, std::optional<QString> intoDir);

    // How long leaving waits for the running transfer to unwind.
    static constexpr auto kStopLimit = std::chrono::seconds(5);

private:
    void build();
    void startQueue();
    void showServer(PanelController* controller);
    void showConnectionError(std::exception_ptr error);
    static Task<void> connectWith(QPointer<SftpDesktopScreen> self, AppState& state, HostPtr host);
    static Task<void> openServerWith(QPointer<SftpDesktopScreen> self, std::shared_ptr<Fs> fs);
    static Task<std::optional<ConflictChoice>> askConflictWith(QPointer<SftpDesktopScreen> self, FsEntry existing);
    static Task<void> closeAfterTransfers(std::unique_ptr<TransferQueue> queue, std::shared_ptr<SftpClient> sftp,
                                          std::shared_ptr<SshClient> ssh);
    void onFinished(const TransferQueue::JobPtr& job);

    AppState& state_;
    HostPtr host_;
    Clock& clock_;
    std::shared_ptr<SshClient> ssh_;
    std::shared_ptr<SftpClient> sftp_;
    std::unique_ptr<TransferQueue> queue_;
    DragRouter* router_ = nullptr;
    PanelController* local_ = nullptr;
    PanelController* server_ = nullptr;
    FilePanel* localPanel_ = nullptr;
    FilePanel* serverPanel_ = nullptr;
    QStackedWidget* right_ = nullptr;
    QLabel* serverError_ = nullptr;
    QueueView* queueView_ = nullptr;
    std::exception_ptr connectionError_;
    QPointer<ModalDialog> conflict_;
};

}  // namespace ostrel
