/*
 * Counts the terminal screens that want the display kept on and turns that count into a single
 * request to the desktop's screen saver. Acquiring and releasing change the count and then run one
 * function, which compares it with the cookie held and sends whichever call is due. The answer to
 * a request arrives later through a callback and runs the same comparison again. All of this lives
 * in one static object without a lock, so calls and answers belong on one thread.
 */
#include "ui/terminal/keep_awake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <algorithm>

#include "core/diag/diag.h"

namespace ostrel {

namespace {

QDBusMessage screenSaverCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
}

class SessionBusScreenSaver final : public ScreenSaverLink {
public:
    void inhibit(std::function<void(std::optional<unsigned>)> answer) override {
        QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
        call << QStringLiteral("Ostrel SSH") << QStringLiteral("terminal open");
        // The call returns at once and the answer comes through the event loop, so opening a
        // terminal does not wait for the desktop. The watcher has no parent and is released in its
        // own handler.
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [answer = std::move(answer)](QDBusPendingCallWatcher* done) {
                             QDBusPendingReply<uint> reply = *done;
                             done->deleteLater();
                             // A desktop that does not offer the service ends up here too, and the
                             // caller sees it as a refusal.
                             if (reply.isError()) {
                                 Diag::write(QStringLiteral("keep awake unavailable: ") + reply.error().name());
                                 answer(std::nullopt);
                                 return;
                             }
                             answer(reply.value());
                         });
    }
    void uninhibit(unsigned cookie) override {
        QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
        call << static_cast<uint>(cookie);
        QDBusConnection::sessionBus().asyncCall(call);
    }
};

// At most one inhibition exists or is being asked for. While an answer is on its way
// nothing else is sent; the answer decides again against the count as it is then.
struct Inhibition {
    int screens = 0;
    std::optional<unsigned> cookie;
    bool asking = false;
    unsigned generation = 0;  // answers to a replaced link are ignored
    std::unique_ptr<ScreenSaverLink> link = std::make_unique<SessionBusScreenSaver>();
};

Inhibition& inhibition() {
    static Inhibition state;
    return state;
}

void reconcile() {
    Inhibition& s = inhibition();
    if (s.asking) return;
    if (s.screens > 0 && !s.cookie) {
        s.asking = true;
        const unsigned generation = s.generation;
        s.link->inhibit([generation](std::optional<unsigned> cookie) {
            Inhibition& s = inhibition();
            if (generation != s.generation) return;
            // Cleared before the refusal check; otherwise one refusal would block every later
            // request.
            s.asking = false;
            if (!cookie) return;  // refused: the next screen that opens asks again
            s.cookie = cookie;
            // If the last screen closed while the request was under way, the count is 0 and a
            // cookie is now held, so this call gives it straight back.
            reconcile();          // all screens may have closed meanwhile
        });
    } else if (s.screens == 0 && s.cookie) {
        s.link->uninhibit(*s.cookie);
        s.cookie.reset();
    }
}

}  // namespace

void KeepAwake::acquire() {
    ++inhibition().screens;
    reconcile();
}

void KeepAwake::release() {
    Inhibition& s = inhibition();
    // A release too many stays at 0, so the next acquire still brings the count to 1.
    s.screens = std::max(s.screens - 1, 0);
    reconcile();
}

int KeepAwake::count() { return inhibition().screens; }

void KeepAwake::setLinkForTesting(std::unique_ptr<ScreenSaverLink> link) {
    Inhibition& s = inhibition();
    s.screens = 0;
    s.cookie.reset();
    s.asking = false;
    // A request sent at generation 0 finds 1 when its answer comes, and leaves the new state
    // alone.
    ++s.generation;
    s.link = std::move(link);
}

}  // namespace ostrel
