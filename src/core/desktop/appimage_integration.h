#pragma once

// A portable AppImage copy has no menu entry and no handler for ostrel:// links until it
// registers itself. At every start this makes sure that the user's menu has an entry for the
// image, with an icon, and that the entry opens ostrel:// links. The updater replaces the
// image file in place, so the entry stays valid across updates.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/async/task.h"

namespace ostrel {

class Diag;

class AppImageIntegration {
public:
    // The name of the entry, the icon and the launcher link's folder.
    static constexpr const char* kId = "eu.quenlix.ostrelssh-appimage";

    // What is read from the process environment, as the bytes it holds.
    struct Environment {
        QByteArray appImage;     // APPIMAGE: the image file
        QByteArray appDir;       // APPDIR: where the image's contents are mounted
        QByteArray home;         // HOME
        QByteArray xdgDataHome;  // XDG_DATA_HOME

        static Environment current();
    };

    // Starts a program without waiting for it; a program that cannot start is ignored.
    using StartProgram = std::function<void(const QString& program, const QStringList& arguments)>;
    static void startDetached(const QString& program, const QStringList& arguments);

    explicit AppImageIntegration(Environment environment, StartProgram start = startDetached);
    AppImageIntegration(Environment environment, StartProgram start, Diag& diag);

    // Registers the image when the app runs as one (APPIMAGE and HOME set): the file work runs
    // on the I/O pool. Never fails: a failure is logged and the app goes on.
    Task<void> run() const;

    // The entry text for a launch path and an icon path. Throws DesktopEntryError for a value
    // that holds a line break or another control character.
    static QString desktopEntry(const QString& launchPath, const QString& iconPath);
    // `path` as an argument of the entry's "Exec" key.
    static QString quote(const QString& path);

private:
    Environment environment_;
    StartProgram start_;
    Diag& diag_;
};

}  // namespace ostrel
