/*
 * Looks for a newer signed release and puts it in place of the running copy. A timer or a caller
 * starts check(), which fetches the manifest and then its signature, and holds the manifest only
 * if it verifies and is newer. install() works from that held manifest: it downloads the artifact
 * into a private folder, compares size and digest, and then goes through the package manager, a
 * rename over the AppImage or the desktop's opener. status_ is the shared state that keeps checks
 * and installs from overlapping. The updater may be destroyed during an await, so the coroutines
 * test a QPointer before touching members again.
 */
#include "core/updates/desktop_updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <cerrno>
#include <cstring>

#include "core/async/timed_process.h"
#include "core/diag/diag.h"
#include "core/updates/private_dir.h"
#include "core/updates/update_http.h"

namespace ostrel {

namespace {

// Not owned: whoever calls setInstance() keeps the object alive. Null until then, and again once
// that updater is destroyed.
DesktopUpdater* theInstance = nullptr;

// Absolute paths, so PATH has no say in which programs run.
const QString kPkexec = QStringLiteral("/usr/bin/pkexec");
const QString kAptGet = QStringLiteral("/usr/bin/apt-get");

// A program's error output, fit for one log line.
QString logLine(const QString& text) {
    // Cut before cleaning, so the result never exceeds 1000 characters. Control and format
    // characters become spaces, then simplified() collapses runs and trims the ends: "E: a", two
    // line breaks and "b" come out as "E: a b".
    QString line = text.left(1000);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = u' ';
    return line.simplified();
}

// Reads errno, so it belongs directly after the failed call, before another call can overwrite it.
QString systemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Throws rather than returning a result, so an install stops before it uses a file with the wrong
// permissions. The message gives the mode in octal: 0755 appears as 755.
void setMode(const QString& path, mode_t mode) {
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        throw UpdateException(UpdateError::install,
                              QStringLiteral("chmod %1 %2").arg(QString::number(mode, 8), systemReason()));
}

// Takes a QPointer because the updater may be destroyed while the check is waiting. An automatic
// install follows this check only; the periodic ones just update the status.
Task<void> firstCheck(QPointer<DesktopUpdater> updater) {
    Task<std::optional<UpdateManifest>> checking = updater->check();
    co_await checking;
    if (updater) updater->autoInstallIfIdle();
}

class ProcessSystem final : public UpdateSystem {
public:
    // An empty function is allowed; openUrl() then does nothing.
    explicit ProcessSystem(std::function<void(QUrl)> openUrl) : openUrl_(std::move(openUrl)) {}

    // Every way the process can end becomes a CommandResult instead of an exception, so callers
    // need only test for a non-zero exit code. The callback holds a copy of the promise and so can
    // complete the returned task after this function has returned.
    Task<CommandResult> run(QString program, QStringList arguments) override {
        Promise<CommandResult> promise;
        TimedProcess process;
        process.program = std::move(program);
        process.arguments = std::move(arguments);
        // The user answers the password prompt, then the package manager works: generous.
        process.limit = std::chrono::hours(1);
        process.keepStandardError = true;
        runTimedProcess(std::move(process), Clock::system(), [promise](ProcessEnd end) {
            CommandResult result;
            switch (end.way) {
                case ProcessEnd::Way::exited:
                    result.exitCode = end.exitCode;
                    // The limit counts bytes and applies before decoding, so a character split at
                    // 64 KiB decodes to a replacement character.
                    result.errorOutput = QString::fromUtf8(end.standardError.left(64 * 1024));
                    break;
                case ProcessEnd::Way::cannotStart:
                    // The code alone does not tell the cases apart: a program that itself exits
                    // with 127 looks the same, and only errorOutput shows the difference. The same
                    // holds for 128 and 124 below.
                    result.exitCode = 127;
                    result.errorOutput = end.startError;
                    break;
                case ProcessEnd::Way::crashed:
                    result.exitCode = 128;
                    result.errorOutput = QStringLiteral("crashed");
                    break;
                case ProcessEnd::Way::timedOut:
                    result.exitCode = 124;
                    result.errorOutput = QStringLiteral("timed out");
                    break;
            }
            promise.resolve(std::move(result));
        });
        return promise.task();
    }

    // The path is passed as the shell's $0 and expanded inside quotes, so spaces or shell
    // characters in it are never parsed as script. exit() only asks the event loop to end, so this
    // function returns and its caller still runs to completion.
    void restart(QString executable) override {
        // The new process waits a second for this one to end, then becomes the app.
        QProcess::startDetached(QStringLiteral("/bin/sh"),
                                {QStringLiteral("-c"), QStringLiteral("sleep 1; exec \"$0\""),
                                 executable});
        QCoreApplication::exit(0);
    }

    void openUrl(QUrl url) override {
        if (openUrl_) openUrl_(std::move(url));
    }

private:
    std::function<void(QUrl)> openUrl_;
};

}  // namespace

std::unique_ptr<UpdateSystem> makeSystemUpdateSystem(std::function<void(QUrl)> openUrl) {
    return std::make_unique<ProcessSystem>(std::move(openUrl));
}

UpdaterConfig UpdaterConfig::forThisProcess() {
    UpdaterConfig config;
    config.manifestUrl = defaultManifestUrl();
    config.keys = builtInUpdateKeys();
    config.version = ownVersion();
    config.build = ownBuild();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Resolved once here; installDeb() later passes this stored path to restart(). For an AppImage
    // the executable lies inside the mounted image, which is why the image file's own path is kept
    // separately below.
    config.executablePath = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    config.kind = installKind(environment, config.executablePath);
    config.appImagePath = environment.value(QStringLiteral("APPIMAGE"));
    config.tempRoot = QDir::tempPath();
    return config;
}

DesktopUpdater::DesktopUpdater(UpdaterConfig config, Clock& clock, UpdateHttp& http,
                               UpdateSystem& system)
    : config_(std::move(config)), clock_(clock), http_(http), system_(system) {}

DesktopUpdater::~DesktopUpdater() {
    // Another updater may have been registered meanwhile; destroying this one must not unregister
    // it.
    if (theInstance == this) theInstance = nullptr;
}

DesktopUpdater* DesktopUpdater::instance() {
    return theInstance;
}

void DesktopUpdater::setInstance(DesktopUpdater* updater) {
    theInstance = updater;
}

// Without keys no manifest can be verified, and a store-managed copy is updated by its store.
// install() has no such test of its own: it needs manifest_, which only check() fills, and check()
// does nothing unless this is true.
bool DesktopUpdater::enabled() const {
    return !config_.keys.isEmpty() && !storeManaged();
}

// The states in which check(), install() and cleanupDownloads() refuse to start. A failed or
// opened update is not busy, so either can be tried again.
bool DesktopUpdater::busy() const {
    return status_ == UpdateStatus::checking || status_ == UpdateStatus::downloading ||
           status_ == UpdateStatus::installing;
}

// The deb kind is left out because its install goes through pkexec, which may ask for a password
// and so needs the user present.
bool DesktopUpdater::canAutoInstall() const {
    return enabled() &&
           (config_.kind == InstallKind::windowsSetup || config_.kind == InstallKind::appImage);
}

QString DesktopUpdater::downloadName(InstallKind kind) {
    switch (kind) {
        case InstallKind::deb: return QStringLiteral("ostrel-ssh.deb");
        case InstallKind::appImage: return QStringLiteral("ostrel-ssh.AppImage");
        case InstallKind::windowsSetup: return QStringLiteral("ostrel-ssh-setup.exe");
        case InstallKind::macDmg: return QStringLiteral("ostrel-ssh.dmg");
        default: return QStringLiteral("update");
    }
}

// The status is stored before the signal, so slots that read status() see the new value.
void DesktopUpdater::setStatus(UpdateStatus status) {
    status_ = status;
    Q_EMIT changed();
}

// An UpdateException brings its own error kind; for any other exception the caller's `otherwise`
// stands. error_ is set before setStatus(), so slots of changed() already find the reason.
void DesktopUpdater::fail(const QString& what, std::exception_ptr error, UpdateError otherwise) {
    Diag::write(what + errorMessage(error));
    error_ = otherwise;
    try {
        std::rethrow_exception(error);
    } catch (const UpdateException& e) {
        error_ = e.error();
    } catch (...) {
    }
    setStatus(UpdateStatus::failed);
}

void DesktopUpdater::setAutoCheck(bool on) {
    const bool wanted = on && enabled();
    // Setting the same value again leaves the running timers alone, so repeated calls do not push
    // back the next check. Where updates are not enabled, `wanted` stays false and no timer
    // starts.
    if (wanted == autoCheckOn_) return;
    firstTimer_.cancel();
    periodicTimer_.cancel();
    autoCheckOn_ = wanted;
    if (!wanted) return;
    firstTimer_ = clock_.startTimer(kFirstCheck, [this] {
        // Runs before the check, while no download of this updater is under way;
        // cleanupDownloads() would skip its work during one.
        cleanupDownloads();
        firstCheck(this).detach();
    });
    startPeriodic();
}

void DesktopUpdater::startPeriodic() {
    periodicTimer_ = clock_.startTimer(kPeriod, [this] {
        // Each timer covers one period, so it is set again first; the next round then does not
        // depend on how or when this check ends.
        startPeriodic();
        check().detach();
    });
}

Task<std::optional<UpdateManifest>> DesktopUpdater::check() {
    // A call while disabled or busy starts nothing and returns what is already held. No await lies
    // between this test and setStatus() below, so a second call finds the updater busy.
    if (!enabled() || busy()) co_return manifest_;
    QPointer<DesktopUpdater> self(this);
    setStatus(UpdateStatus::checking);

    // Holds the first failure. While it is set the later steps are skipped, and the one fail() at
    // the end reports it.
    std::exception_ptr failure;
    bool published = true;
    QByteArray body;
    try {
        Task<QByteArray> fetching = http_.get(config_.manifestUrl, kManifestLimit);
        body = co_await fetching;
    } catch (const UpdateException& e) {
        // Having no manifest on the server is a normal state, not an error: it ends as upToDate
        // and drops a manifest found earlier. The test compares the whole detail text, so
        // UpdateHttp has to report exactly "HTTP 404". The signature request below has no such
        // exception: a 404 there is a failure.
        if (e.error() == UpdateError::network && e.detail() == QStringLiteral("HTTP 404"))
            published = false;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    if (!published) {
        manifest_.reset();
        error_.reset();
        Diag::write(QStringLiteral("update check: no manifest published"));
        setStatus(UpdateStatus::upToDate);
        co_return std::nullopt;
    }

    QByteArray signature;
    if (!failure) {
        try {
            Task<QByteArray> fetching = http_.get(signatureUrl(config_.manifestUrl), kSignatureLimit);
            signature = co_await fetching;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return std::nullopt;
    }

    if (!failure) {
        try {
            // Throws if the signature does not match, so nothing from the body is compared, logged
            // or held before it has verified.
            UpdateManifest found =
                verifyUpdateManifest(body, QString::fromUtf8(signature), config_.keys);
            // Version and build are compared together, and only a result above zero counts as
            // newer. The same release, or an older one on the server, ends as upToDate, so no
            // downgrade is offered.
            const bool newer =
                compareVersions(found.version, found.build, config_.version, config_.build) > 0;
            Diag::write(QStringLiteral("update check: have %1+%2, manifest %3+%4")
                            .arg(config_.version, QString::number(config_.build), found.version,
                                 QString::number(found.build)));
            // What an earlier check found is gone once the running version caught up.
            if (newer)
                manifest_ = std::move(found);
            else
                manifest_.reset();
            error_.reset();
            setStatus(newer ? UpdateStatus::available : UpdateStatus::upToDate);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) fail(QStringLiteral("update check failed: "), failure, UpdateError::network);
    // After a failed check this is still the manifest of an earlier successful one, if any.
    // install() can use it, while autoInstallIfIdle() cannot, because it requires the status
    // available.
    co_return manifest_;
}

void DesktopUpdater::autoInstallIfIdle() {
    if (!autoInstall_ || !canAutoInstall() || !manifest_ || status_ != UpdateStatus::available)
        return;
    if (isIdle_()) {
        Diag::write(QStringLiteral("update: auto-install ") + manifest_->label());
        // The language matters only if the manifest has no artifact for this kind and install()
        // opens the update page instead.
        install(QStringLiteral("en")).detach();
    } else {
        Diag::write(QStringLiteral("update: auto-install skipped, a session is open"));
    }
}

Task<void> DesktopUpdater::install(QString language) {
    if (!manifest_ || busy()) co_return;
    const std::optional<QString> key = artifactKey(config_.kind);
    // Install kinds without an artifact, and releases that lack one for this kind, send the user
    // to the update page; the status stays as it was.
    if (!key || !manifest_->artifacts.contains(*key)) {
        system_.openUrl(updatePage(language, config_.siteBase));
        co_return;
    }
    const UpdateArtifact artifact = manifest_->artifacts.value(*key);
    QPointer<DesktopUpdater> self(this);
    progress_ = 0;
    error_.reset();
    setStatus(UpdateStatus::downloading);

    std::exception_ptr failure;
    try {
        Task<void> installing;
        switch (config_.kind) {
            case InstallKind::deb: installing = installDeb(artifact, language); break;
            case InstallKind::appImage: installing = installAppImage(artifact); break;
            default: installing = installOpened(artifact); break;
        }
        co_await installing;
    } catch (...) {
        failure = std::current_exception();
    }
    // If the updater is gone, the exception is dropped, since there is no status left to set. On
    // success the status is the one the chosen install method set.
    if (self && failure) fail(QStringLiteral("update install failed: "), failure, UpdateError::install);
}

Task<void> DesktopUpdater::installDeb(UpdateArtifact artifact, QString language) {
    QPointer<DesktopUpdater> self(this);
    // Created outside the try block: if this throws, there is no folder to remove.
    const QString dir = makePrivateDir(config_.tempRoot, QStringLiteral("ostrel-update-"));
    std::exception_ptr failure;
    try {
        Task<QString> downloading = download(artifact, dir);
        const QString file = co_await downloading;
        if (!self) throw UpdateException(UpdateError::install, QStringLiteral("stopped"));
        setStatus(UpdateStatus::installing);
        // The package manager reads the file as another user; only we can still write it.
        setMode(dir, 0755);
        setMode(file, 0644);
        // The arguments go to the program as a list, without a shell. -y answers apt-get's own
        // question, as there is no terminal to type into, and the path with slashes makes it
        // install that file rather than look up a package name.
        Task<CommandResult> running =
            system_.run(kPkexec, {kAptGet, QStringLiteral("install"), QStringLiteral("-y"), file});
        const CommandResult result = co_await running;
        // The package may be installed by now, but without the updater its members cannot be used,
        // so the app is not restarted.
        if (!self) throw UpdateException(UpdateError::install, QStringLiteral("stopped"));
        if (result.exitCode != 0) {
            Diag::write(QStringLiteral("update: pkexec apt-get %1 %2")
                            .arg(result.exitCode)
                            .arg(logLine(result.errorOutput)));
            // Besides the failed status, the user gets the page from which to install by hand.
            // This also happens when the password prompt is dismissed, as pkexec then exits with a
            // non-zero code.
            system_.openUrl(updatePage(language, config_.siteBase));
            throw UpdateException(UpdateError::install,
                                  QStringLiteral("apt-get %1").arg(result.exitCode));
        }
        // Removed before restart(), which sets the end of this process in motion.
        removeOwnDir(dir);
        system_.restart(config_.executablePath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        removeOwnDir(dir);
        std::rethrow_exception(failure);
    }
}

Task<void> DesktopUpdater::installAppImage(UpdateArtifact artifact) {
    QPointer<DesktopUpdater> self(this);
    // The file itself, not a link to it: the rename replaces what the link points at.
    const QString image = QFileInfo(config_.appImagePath).canonicalFilePath();
    struct stat info {};
    // canonicalFilePath() is empty when the path does not exist, so a missing APPIMAGE value or a
    // deleted image ends here, before anything is downloaded.
    if (image.isEmpty() || ::stat(QFile::encodeName(image).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        throw UpdateException(UpdateError::install, QStringLiteral("no image file"));
    // Next to the image, so that the rename stays on one file system and is atomic.
    const QString dir = makePrivateDir(QFileInfo(image).absolutePath(), QStringLiteral(".ostrel-update-"));
    std::exception_ptr failure;
    try {
        Task<QString> downloading = download(artifact, dir);
        const QString file = co_await downloading;
        if (!self) throw UpdateException(UpdateError::install, QStringLiteral("stopped"));
        setStatus(UpdateStatus::installing);
        // Keeps the old image's permissions and adds read and execute for the owner, without which
        // the new one could not start: 0644 becomes 0744, 0755 stays 0755. The mask removes the
        // file type bits that st_mode also carries.
        setMode(file, (info.st_mode & 07777) | S_IRUSR | S_IXUSR);
        // The last step that can fail before the swap, so any earlier error leaves the old image
        // untouched. The running app keeps using the old file, which lives on without a name until
        // it is closed.
        if (::rename(QFile::encodeName(file).constData(), QFile::encodeName(image).constData()) != 0)
            throw UpdateException(UpdateError::install, QStringLiteral("rename ") + systemReason());
        removeOwnDir(dir);
        system_.restart(image);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        removeOwnDir(dir);
        std::rethrow_exception(failure);
    }
}

Task<void> DesktopUpdater::installOpened(UpdateArtifact artifact) {
    QPointer<DesktopUpdater> self(this);
    const QString dir = makePrivateDir(config_.tempRoot, QStringLiteral("ostrel-update-"));
    Task<QString> downloading = download(artifact, dir);
    const QString file = co_await downloading;
    if (!self) co_return;
    // The folder is not removed here, because the program that opens the file still has to read
    // it. Its name matches the pattern of cleanupDownloads(), which can remove it later.
    system_.openUrl(QUrl::fromLocalFile(file));
    setStatus(UpdateStatus::opened);
}

Task<QString> DesktopUpdater::download(UpdateArtifact artifact, QString directory) {
    QPointer<DesktopUpdater> self(this);
    const QString name = downloadName(config_.kind);
    const QString path = QDir(directory).filePath(name);
    std::exception_ptr failure;
    // Shared with the sink below, like the hash and the counter, so each stays valid for as long
    // as the sink exists.
    auto file = std::make_shared<QFile>();
    try {
        const int fd = createPrivateFile(directory, name);
        // On success the QFile owns the descriptor and closes it. If open() fails it does not, so
        // it is closed by hand.
        if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw UpdateException(UpdateError::network, file->errorString());
        }
        auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
        auto count = std::make_shared<qint64>(0);
        const qint64 size = artifact.size;
        // With a size of 1000 and 900 bytes counted, a block of 200 makes 1100 and throws, and
        // none of that block is written. The count grows only after a successful write, so it
        // matches what went into the file.
        Task<void> streaming = http_.stream(artifact.url, [self, file, hash, count, size](
                                                               const QByteArray& data) {
            // Stop at the first byte past the announced size, before writing it.
            if (*count + data.size() > size)
                throw UpdateException(UpdateError::checksum, QStringLiteral("size"));
            if (file->write(data) != data.size())
                throw UpdateException(UpdateError::network, file->errorString());
            hash->addData(data);
            *count += data.size();
            // Without the updater only the progress report is left out; the file, hash and count
            // do not depend on it. 250 of 1000 bytes give a progress of 0.25.
            if (self) {
                self->progress_ = double(*count) / double(size);
                Q_EMIT self->changed();
            }
        });
        co_await streaming;
        // flush() hands Qt's buffer to the system and fsync() waits until the data is on disk.
        // Without this, a power cut soon after the rename in installAppImage() could leave an
        // image with missing contents.
        if (!file->flush() || ::fsync(file->handle()) != 0)
            throw UpdateException(UpdateError::network, file->errorString());
        file->close();
        // The sink catches only a file that is too long; one that ended early is caught here by
        // its count. toHex() writes lower-case digits and the comparison is exact, so the
        // manifest's digest must be lower-case too.
        if (*count != size || QString::fromLatin1(hash->result().toHex()) != artifact.sha256)
            throw UpdateException(UpdateError::checksum);
    } catch (const UpdateException&) {
        failure = std::current_exception();
    } catch (...) {
        // Other exceptions become network errors here, so that fail() does not report them as
        // install errors.
        failure = std::make_exception_ptr(
            UpdateException(UpdateError::network, errorMessage(std::current_exception())));
    }
    if (failure) {
        file->close();
        ::unlink(QFile::encodeName(path).constData());
        std::rethrow_exception(failure);
    }
    co_return path;
}

void DesktopUpdater::cleanupDownloads() {
    // A running download's folder has a matching name and would be deleted while in use.
    if (busy()) return;
    const QDir root(config_.tempRoot);
    // Only real folders directly under the temporary folder are listed; symbolic links with a
    // matching name are left alone.
    const QStringList names =
        root.entryList({QStringLiteral("ostrel-update-*")},
                       QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) removeOwnDir(root.filePath(name));
}

}  // namespace ostrel
