#pragma once

// The one updater of the process: checks for a newer signed release 5 s after start and then
// every 12 hours, downloads the artifact that fits how this copy was installed, checks its
// size and SHA-256, installs it and starts the app again in the new version. Nothing is
// installed unless the manifest's signature verified and the file matched it.

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/updates/update_manifest.h"

namespace ostrel {

class UpdateHttp;

// The order matters: texts are chosen by position.
enum class UpdateStatus { idle, checking, upToDate, available, downloading, installing, opened, failed };
template <>
struct EnumNames<UpdateStatus> {
    static constexpr std::array<std::string_view, 8> names{
        "idle", "checking", "upToDate", "available", "downloading", "installing", "opened",
        "failed"};
};

struct CommandResult {
    int exitCode = 0;
    QString errorOutput;  // or the start error, with exit code 127
};

// What the updater does to the system, a seam for tests.
class UpdateSystem {
public:
    virtual ~UpdateSystem() = default;
    // Runs a program (by absolute path, no shell) to its end. One that cannot start ends with
    // 127 and the start error.
    virtual Task<CommandResult> run(QString program, QStringList arguments) = 0;
    // Starts `executable` anew once this process has ended, and ends this process.
    virtual void restart(QString executable) = 0;
    virtual void openUrl(QUrl url) = 0;
};

// The real system: programs through QProcess, links through `openUrl`.
std::unique_ptr<UpdateSystem> makeSystemUpdateSystem(std::function<void(QUrl)> openUrl);

struct UpdaterConfig {
    QUrl manifestUrl;
    QString siteBase;  // of the update page; empty for the built-in one
    TrustedKeys keys;
    QString version;
    qint64 build = 0;
    InstallKind kind = InstallKind::page;
    QString appImagePath;    // $APPIMAGE
    QString executablePath;  // resolved
    QString tempRoot;        // the system's temporary folder

    // This build's settings, this process's environment and executable.
    static UpdaterConfig forThisProcess();
};

class DesktopUpdater : public QObject {
    Q_OBJECT

public:
    static constexpr Clock::Duration kFirstCheck = std::chrono::seconds(5);
    static constexpr Clock::Duration kPeriod = std::chrono::hours(12);
    static constexpr qint64 kManifestLimit = 65536;
    static constexpr qint64 kSignatureLimit = 4096;

    DesktopUpdater(UpdaterConfig config, Clock& clock, UpdateHttp& http, UpdateSystem& system);
    ~DesktopUpdater() override;

    // The process's updater, once start-up has made one (none in tests that do not).
    static DesktopUpdater* instance();
    static void setInstance(DesktopUpdater* updater);

    UpdateStatus status() const { return status_; }
    double progress() const { return progress_; }
    const std::optional<UpdateManifest>& manifest() const { return manifest_; }
    std::optional<UpdateError> error() const { return error_; }
    InstallKind kind() const { return config_.kind; }
    const UpdaterConfig& config() const { return config_; }

    bool enabled() const;
    bool storeManaged() const { return isStoreManaged(config_.kind); }
    bool busy() const;
    bool canAutoInstall() const;

    void setAutoInstall(bool on) { autoInstall_ = on; }
    bool autoInstall() const { return autoInstall_; }
    // Whether no session is open (true until start-up says how to tell).
    void setIsIdle(std::function<bool()> isIdle) { isIdle_ = std::move(isIdle); }
    // Starts (first check in 5 s, then every 12 h) or stops the timers.
    void setAutoCheck(bool on);
    bool autoCheck() const { return autoCheckOn_; }

    // The newer manifest, or none. Failures end up in status() and error().
    Task<std::optional<UpdateManifest>> check();
    // Downloads, checks and installs the held manifest's artifact; failures end up in
    // status() and error(). `language` chooses the update page's language.
    Task<void> install(QString language);
    void autoInstallIfIdle();
    // The artifact in `directory` (a private folder) under our name for this kind of
    // install, checked against its size and digest. Throws UpdateException.
    Task<QString> download(UpdateArtifact artifact, QString directory);
    // Removes leftover download folders of ours from the temporary folder.
    void cleanupDownloads();

    // Our name for the downloaded file of an install kind: never one from the server.
    static QString downloadName(InstallKind kind);

Q_SIGNALS:
    void changed();

private:
    void setStatus(UpdateStatus status);
    void fail(const QString& what, std::exception_ptr error, UpdateError otherwise);
    Task<void> installDeb(UpdateArtifact artifact, QString language);
    Task<void> installAppImage(UpdateArtifact artifact);
    Task<void> installOpened(UpdateArtifact artifact);
    void startPeriodic();

    UpdaterConfig config_;
    Clock& clock_;
    UpdateHttp& http_;
    UpdateSystem& system_;
    UpdateStatus status_ = UpdateStatus::idle;
    double progress_ = 0;
    std::optional<UpdateManifest> manifest_;
    std::optional<UpdateError> error_;
    bool autoInstall_ = false;
    bool autoCheckOn_ = false;
    std::function<bool()> isIdle_ = [] { return true; };
    TimerHandle firstTimer_;
    TimerHandle periodicTimer_;
};

}  // namespace ostrel
