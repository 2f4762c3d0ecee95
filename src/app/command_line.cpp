/*
 * Turns the arguments into a CommandLine and later blanks the links in the process's own memory.
 * Anything with a leading dash is first held against Qt's option names, and only what Qt does not
 * claim is compared with the program's own options. The position noted beside each link is what
 * the wipe later uses to find it in argv, so both must see the arguments in the same order.
 */
#include "app/command_line.h"

#include <QSet>
#include <cstring>

namespace ostrel {

namespace {

// Options that Qt itself reads (with one or two leading dashes); ours are checked before Qt
// starts, so that a wrong option is reported even where no display can be opened.
bool isToolkitOption(const QString& argument, bool& takesValue) {
    static const QSet<QString> withValue = {
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
        QStringLiteral("style"),           QStringLiteral("stylesheet"),
        QStringLiteral("display"),         QStringLiteral("geometry"),
        QStringLiteral("title"),           QStringLiteral("name"),
    };
    static const QSet<QString> flags = {
        QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
        QStringLiteral("dograb"),  QStringLiteral("sync"),
    };
    // "--platform=xcb" becomes "platform" with its value inline, so nothing more is skipped;
    // "-platform xcb" sets `takesValue`.
    QString name = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    const bool inlineValue = name.contains(u'=');
    name = name.section(u'=', 0, 0);
    if (withValue.contains(name)) {
        takesValue = !inlineValue;
        return true;
    }
    takesValue = false;
    return flags.contains(name);
}

}  // namespace

std::optional<CommandLine> parseCommandLine(const QStringList& arguments) {
    CommandLine result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        bool takesValue = false;
        if (argument.startsWith(u'-') && isToolkitOption(argument, takesValue)) {
            // Skips the value as well, or the "xcb" of "-platform xcb" would be taken for a link.
            // At the end of the list this just ends the loop.
            if (takesValue) ++i;
            continue;
        }
        if (argument == QStringLiteral("--data-dir")) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) return std::nullopt;
            result.dataDir = arguments[++i];
        } else if (argument.startsWith(QStringLiteral("--data-dir="))) {
            // 11 is the length of "--data-dir=".
            result.dataDir = argument.mid(11);
            if (result.dataDir.isEmpty()) return std::nullopt;
        } else if (argument == QStringLiteral("--verbose")) {
            result.verbose = true;
        } else if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            result.help = true;
        } else if (argument.startsWith(u'-')) {
            // A lone "-" ends here too.
            return std::nullopt;
        } else {
            result.links << argument;
            result.linkPositions << int(i);
        }
    }
    return result;
}

void wipeLinkArguments(const CommandLine& commandLine, int argc, char** argv) {
    for (const int position : commandLine.linkPositions) {
        const int index = position + 1;
        if (index < argc && argv[index]) std::memset(argv[index], 0, std::strlen(argv[index]));
    }
}

}  // namespace ostrel
