#include "core/desktop/appimage_integration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/async/background.h"
#include "core/desktop/desktop_entry.h"
#include "core/diag/diag.h"

namespace ostrel {
namespace {

// What the file work found, handed back to the UI loop.
struct Outcome {
    bool written = false;  // the entry was (re)written
    QString entryDir;
    QString error;  // empty: no failure
};

[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

void makeDir(const QString& path) {
    if (!QDir().mkpath(path)) fail(QStringLiteral("cannot create ") + path);
}

// Exists, or is a link (even one that points nowhere): either way it is not ours to replace.
bool present(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString dataDirectory(const AppImageIntegration::Environment& env) {
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
    if (env.xdgDataHome.startsWith('/')) return entryPath(env.xdgDataHome, "XDG_DATA_HOME");
    return entryPath(env.home, "HOME") + QStringLiteral("/.local/share");
}

// Copies the image's own icon unless an icon is there already (it is never overwritten).
void copyIcon(const QByteArray& appDir, const QString& icon) {
    if (appDir.isEmpty() || present(icon)) return;
    const QString source = QFile::decodeName(appDir) + QStringLiteral("/eu.quenlix.ostrelssh.png");
    if (!QFileInfo(source).isFile()) return;
    makeDir(QFileInfo(icon).path());
    QFile file(source);
    if (!file.copy(icon)) fail(QStringLiteral("cannot copy the icon: ") + file.errorString());
}

QByteArray linkTarget(const QByteArray& link) {
    QByteArray target(4096, '\0');
    const ssize_t size = ::readlink(link.constData(), target.data(), target.size());
    return size < 0 ? QByteArray() : target.left(size);
}

// The image's own path when the Exec key can hold it as it is; otherwise a link with a plain
// path of ours that points at the image.
QString launchPath(const QString& image, const QByteArray& imageBytes, const QString& dataDir) {
    if (AppImageIntegration::quote(image) == image) return image;
    const QString link = dataDir + u'/' + QLatin1String(AppImageIntegration::kId) +
                         QStringLiteral("/ostrelssh");
    const QByteArray linkBytes = QFile::encodeName(link);
    struct stat info {};
    if (::lstat(linkBytes.constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode) && linkTarget(linkBytes) == imageBytes) return link;
        if (::unlink(linkBytes.constData()) != 0) {
            fail(QStringLiteral("cannot remove the old launcher link: ") + systemError());
        }
    }
    makeDir(QFileInfo(link).path());
    if (::symlink(imageBytes.constData(), linkBytes.constData()) != 0) {
        fail(QStringLiteral("cannot create the launcher link: ") + systemError());
    }
    return link;
}

bool holds(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // An entry larger than ours is not ours either: no need to read all of it.
    return file.read(content.size() + 1) == content;
}

void writeEntry(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() ||
        !file.commit()) {
        fail(QStringLiteral("cannot write the menu entry: ") + file.errorString());
    }
}

Outcome registerImage(const AppImageIntegration::Environment& env) {
    Outcome outcome;
    try {
        const QString image = entryPath(env.appImage, "APPIMAGE");
        const QString dataDir = dataDirectory(env);
        const QString id = QLatin1String(AppImageIntegration::kId);
        const QString icon = dataDir + QStringLiteral("/icons/hicolor/256x256/apps/") + id +
                             QStringLiteral(".png");
        copyIcon(env.appDir, icon);
        const QString launch = launchPath(image, env.appImage, dataDir);
        const QByteArray content = AppImageIntegration::desktopEntry(launch, icon).toUtf8();
        const QString entryDir = dataDir + QStringLiteral("/applications");
        const QString entry = entryDir + u'/' + id + QStringLiteral(".desktop");
        if (holds(entry, content)) return outcome;
        makeDir(entryDir);
        writeEntry(entry, content);
        outcome.written = true;
        outcome.entryDir = entryDir;
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    return outcome;
}

// Takes everything by value: nobody awaits it, and the integration object may be gone by the
// time the file work is done.
Task<void> registerAndReport(AppImageIntegration::Environment env,
                             AppImageIntegration::StartProgram start, Diag* diag) {
    Task<Outcome> work = runInBackground([env] { return registerImage(env); });
    const Outcome outcome = co_await work;
    if (!outcome.error.isEmpty()) {
        diag->log(QStringLiteral("appimage: integration failed: ") + outcome.error);
        co_return;
    }
    if (!outcome.written) co_return;
    start(QStringLiteral("update-desktop-database"), {outcome.entryDir});
    diag->log(QStringLiteral("appimage: menu entry and ostrel:// handler for ") +
              QString::fromUtf8(env.appImage));
}

}  // namespace

AppImageIntegration::Environment AppImageIntegration::Environment::current() {
    return {qgetenv("APPIMAGE"), qgetenv("APPDIR"), qgetenv("HOME"), qgetenv("XDG_DATA_HOME")};
}

void AppImageIntegration::startDetached(const QString& program, const QStringList& arguments) {
    QProcess::startDetached(program, arguments);
}

AppImageIntegration::AppImageIntegration(Environment environment, StartProgram start)
    : AppImageIntegration(std::move(environment), std::move(start), Diag::instance()) {}

AppImageIntegration::AppImageIntegration(Environment environment, StartProgram start, Diag& diag)
    : environment_(std::move(environment)), start_(std::move(start)), diag_(diag) {}

Task<void> AppImageIntegration::run() const {
    if (environment_.appImage.isEmpty() || environment_.home.isEmpty()) return readyTask();
    return registerAndReport(environment_, start_, &diag_);
}

QString AppImageIntegration::quote(const QString& path) { return execArgument(path); }

QString AppImageIntegration::desktopEntry(const QString& launchPath, const QString& iconPath) {
    checkEntryValue(launchPath, "the launch path");
    checkEntryValue(iconPath, "the icon path");
    const QString launch = quote(launchPath);
    QString text;
    const auto line = [&text](const QString& l) { text += l + u'\n'; };
    line(QStringLiteral("[Desktop Entry]"));
    line(QStringLiteral("Type=Application"));
    line(QStringLiteral("Name=Ostrel SSH"));
    line(QStringLiteral("GenericName=SSH client"));
    line(QStringLiteral("GenericName[pl]=Klient SSH"));
    line(QStringLiteral("Comment=SSH client with sessions that survive disconnects and server restarts"));
    line(QStringLiteral("Comment[pl]=Klient SSH z sesjami, które przetrwają rozłączenia i restarty serwera"));
    // TryExec names a file, not a command line: a string value, not an Exec argument.
    line(QStringLiteral("TryExec=") + entryString(launchPath));
    line(QStringLiteral("Exec=") + launch + QStringLiteral(" %u"));
    line(QStringLiteral("Icon=") + entryString(iconPath));
    line(QStringLiteral("Terminal=false"));
    line(QStringLiteral("Categories=Network;RemoteAccess;TerminalEmulator;"));
    line(QStringLiteral("Keywords=ssh;terminal;tmux;sftp;"));
    line(QStringLiteral("MimeType=x-scheme-handler/ostrel;"));
    line(QStringLiteral("StartupWMClass=eu.quenlix.ostrelssh"));
    line(QStringLiteral("SingleMainWindow=true"));
    return text;
}

}  // namespace ostrel
