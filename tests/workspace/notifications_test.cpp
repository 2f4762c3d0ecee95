/*
 * Tests the steps behind a desktop notice for a finished long command: timing it by program name,
 * wording the duration, building the gdbus arguments, running the program and logging a failure.
 * The timing tests move a FakeClock, so no real time passes. The notify tests run small shell
 * scripts in place of gdbus; the hanging one pairs a real process with the fake clock.
 */
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>

#include <QFile>
#include <QThread>

#include "core/diag/diag.h"
#include "core/notify/desktop_notify.h"
#include "core/terminal/long_command_watch.h"
#include "support/fake_clock.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace std::chrono_literals;

// The watch reports a command and its run time when a shell's name replaces it, from 120 seconds
// up. One watch goes through all the cases, so each block starts from the state the last one left.
TEST(LongCommandWatch, FinishedCommandsAndWhatIsNotTimed) {
    FakeClock clock;
    LongCommandWatch watch(clock);
    EXPECT_FALSE(watch.update(QStringLiteral("vim")));
    clock.advance(60s);
    EXPECT_FALSE(watch.update(QStringLiteral("vim")));  // the same name keeps its start
    // 60 + 65 = 125 seconds from the first sight of vim; a start reset by the second update would
    // give 65.
    clock.advance(65s);
    const auto finished = watch.update(QStringLiteral("bash"));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->first, QStringLiteral("vim"));
    EXPECT_EQ(finished->second, 125s);
    EXPECT_EQ(shortDuration(finished->second), QStringLiteral("2 min"));

    // One second short reports nothing, and the 119 seconds are dropped: the next htop starts from
    // zero and reaches exactly 120, which counts.
    watch.update(QStringLiteral("htop"));
    clock.advance(119s);
    EXPECT_FALSE(watch.update(QStringLiteral("-zsh")));
    watch.update(QStringLiteral("htop"));
    clock.advance(120s);
    const auto exactly = watch.update(QStringLiteral("-zsh"));
    ASSERT_TRUE(exactly);
    EXPECT_EQ(exactly->second, 120s);

    watch.update(QStringLiteral("make"));
    clock.advance(300s);
    watch.update(QStringLiteral("tmux: client"));
    // The 300 seconds of make aren't carried over to the name that replaced it, so the shell
    // reports nothing.
    EXPECT_FALSE(watch.update(QStringLiteral("bash")));
    EXPECT_FALSE(watch.update(std::nullopt));
    EXPECT_FALSE(watch.update(QStringLiteral("bash")));  // nothing was running
}

TEST(LongCommandWatch, ShortDurations) {
    EXPECT_EQ(shortDuration(3h + 5min), QStringLiteral("3 h 5 min"));
    EXPECT_EQ(shortDuration(59s), QStringLiteral("59 s"));
    EXPECT_EQ(shortDuration(1h), QStringLiteral("1 h 0 min"));
    // One leading dash, as login shells have, is passed over; with two the name is no shell.
    EXPECT_TRUE(isShell(QStringLiteral("-bash")));
    EXPECT_TRUE(isShell(QStringLiteral("pwsh")));
    EXPECT_FALSE(isShell(QStringLiteral("--bash")));
    EXPECT_FALSE(isShell(QStringLiteral("vim")));
}

// What gdbus makes of the arguments: after its options, each argument is GVariant text that
// it parses (g_variant_parse) into a parameter of Notify. Parsed here the same way, each must
// give exactly the value meant, whatever quotes, backslashes or markup the texts hold.
TEST(DesktopNotify, ArgumentsParseIntoTheNotifyParameters) {
    const QString title = QStringLiteral("web's box");
    const QString body = QStringLiteral("Finished: a\\b <b>x</b> & y");
    const QStringList args = linuxNotifyArgs(title, body);
    const qsizetype dashes = args.indexOf(QStringLiteral("--"));
    ASSERT_GE(dashes, 0);
    EXPECT_EQ(args.mid(0, dashes),
              (QStringList{"call", "--session", "--dest", "org.freedesktop.Notifications",
                           "--object-path", "/org/freedesktop/Notifications", "--method",
                           "org.freedesktop.Notifications.Notify"}));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    const char* types[] = {"s", "u", "s", "s", "s", "as", "a{sv}", "i"};
    // Eight options put the dashes at index 8, so 17 arguments leave 17 - 8 - 1 = 8, one for each
    // type.
    ASSERT_EQ(args.size() - dashes - 1, qsizetype(std::size(types)));
    std::vector<GVariant*> values;
    for (std::size_t i = 0; i < std::size(types); ++i) {
        const QByteArray text = args[dashes + 1 + qsizetype(i)].toUtf8();
        GError* error = nullptr;
        // Giving the type lets an empty array parse, which has no type of its own. With no end
        // pointer, text left over after the value is an error.
        GVariant* value = g_variant_parse(G_VARIANT_TYPE(types[i]), text.constData(), nullptr,
                                          nullptr, &error);
        EXPECT_EQ(error, nullptr) << text.constData() << ": " << (error ? error->message : "");
        if (error) g_error_free(error);
        if (!value) {
            for (GVariant* v : values) g_variant_unref(v);
            FAIL() << "argument " << i << " does not parse";
        }
        values.push_back(g_variant_ref_sink(value));
    }
    auto string = [&](int i) { return QString::fromUtf8(g_variant_get_string(values[i], nullptr)); };
    EXPECT_EQ(string(0), QStringLiteral("Ostrel SSH"));
    EXPECT_EQ(g_variant_get_uint32(values[1]), 0u);
    EXPECT_EQ(string(2), QStringLiteral("eu.quenlix.ostrelssh"));
    EXPECT_EQ(string(3), title);
    // The body is markup to the service: the text shows as given.
    EXPECT_EQ(string(4), body.toHtmlEscaped());
    EXPECT_EQ(g_variant_n_children(values[5]), 0u);
    // "&s" lends a pointer into values[6], so it is read before the release at the end.
    const gchar* entry = nullptr;
    EXPECT_TRUE(g_variant_lookup(values[6], "desktop-entry", "&s", &entry));
    EXPECT_STREQ(entry, "eu.quenlix.ostrelssh");
    EXPECT_EQ(g_variant_get_int32(values[7]), -1);
    for (GVariant* v : values) g_variant_unref(v);
}

TEST(DesktopNotify, ServiceAnswersRefusesHangsOrIsMissing) {
    TempDir dir;
    auto script = [&](const char* name, const std::string& body) {
        const QString path = dir.file(QString::fromUtf8(name));
        writeFile(path, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const QString argsFile = dir.file(QStringLiteral("args"));
    EXPECT_TRUE(waitFor(
        linuxNotify(QStringLiteral("t"), QStringLiteral("b"),
                    script("ok", "printf '%s\\n' \"$@\" > '" + argsFile.toStdString() + "'"))));
    EXPECT_NE(readFile(argsFile).find("org.freedesktop.Notifications.Notify"), std::string::npos);
    EXPECT_FALSE(
        waitFor(linuxNotify(QStringLiteral("t"), QStringLiteral("b"), script("no", "exit 1"))));
    EXPECT_FALSE(waitFor(linuxNotify(QStringLiteral("t"), QStringLiteral("b"),
                                     dir.file(QStringLiteral("missing")))));

    FakeClock clock;
    const QString pidFile = dir.file(QStringLiteral("pid"));
    // exec keeps the shell's pid, so the file names the sleeping process itself.
    Task<bool> hanging = linuxNotify(
        QStringLiteral("t"), QStringLiteral("b"),
        script("hang", "echo $$ > '" + pidFile.toStdString() + "'; exec sleep 60"), &clock);
    // The pid must be written before the clock moves, or the process could be ended first and
    // leave the file empty.
    for (int i = 0; i < 500 && readFile(pidFile).empty(); ++i) QThread::msleep(10);
    clock.advance(2999ms);
    EXPECT_FALSE(hanging.isDone());
    // 2999 + 1 = 3000 ms on the fake clock is where the wait gives up and answers false.
    clock.advance(1ms);
    EXPECT_FALSE(waitFor(hanging));
    const int pid = std::stoi(readFile(pidFile));
    bool gone = false;
    // Signal 0 sends nothing and only asks whether the pid exists. An ended child still exists
    // until it is reaped, so events run between tries, for about 5 seconds at most.
    for (int i = 0; i < 500 && !gone; ++i) {
        settle();
        gone = ::kill(pid, 0) != 0;
        if (!gone) QThread::msleep(10);
    }
    EXPECT_TRUE(gone);
}

TEST(DesktopNotify, PushServiceLogsWhyTheServiceDidNotTakeIt) {
    TempDir dir;
    const QString refusing = dir.file(QStringLiteral("refusing"));
    writeFile(refusing, "#!/bin/sh\necho 'Error: GDBus.Error: no notification service' >&2\necho 'second line' >&2\nexit 1\n");
    QFile::setPermissions(refusing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct Case {
        QString program;
        QString logged;
    };
    // The two lines of standard error come out joined by a space. The second text stops after the
    // colon, so the reason that follows isn't compared.
    const Case cases[] = {
        {refusing, QStringLiteral("push: show exit status 1: Error: GDBus.Error: no notification service second line")},
        {dir.file(QStringLiteral("missing")), QStringLiteral("push: show cannot start: ")},
    };
    for (const Case& c : cases) {
        // A new log for each case, so a line from the first can't satisfy the second.
        Diag diag;
        PushService push(c.program, diag);
        waitFor(push.showLocal(QStringLiteral("web"), QStringLiteral("Finished: make (2 min)")));
        const QString log = diag.lines().join(u'\n');
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
    }
}
