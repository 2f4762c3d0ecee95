// The sending side and the ways in: the add sheet's entries, the code dialog, the scan
// screen reading codes from image files, device links pasted or opened from outside, and the
// send-to-device screen's rows and rules.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include "core/relay/link_window.h"
#include "l10n/app_localizations.h"
#include "link_ui/link_ui_support.h"
#include "support/sshd_fixture.h"
#include "ui/hosts/hosts_screen.h"
#include "ui/hosts/pairing_flow.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/list_tile.h"
#include "ui/kit/text_field.h"
#include "ui/link/device_link_flow.h"
#include "ui/link/qr_code.h"
#include "ui/link/scan_screen.h"
#include "ui/link/send_to_device_screen.h"
#include "ui/web/browser_access_screen.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString kInvalidCode = QStringLiteral("That is not a valid code (12 characters, e.g. ABCD-EFGH-JKMN).");
const QString kNoPinnedKey = QStringLiteral("No pinned host key — connect to it once first");

// The send action without servers behind it: rows change when the test says so.
class FakeSend : public DeviceSend {
public:
    Task<QString> send(std::vector<HostPtr> chosen) override {
        // Keeps the chosen hosts for the test to inspect and returns a task that stays open until
        // the test resolves result, so the screen can be examined in the middle of sending.
        sent = std::move(chosen);
        return result.task();
    }
    SendRowStatus status(const QString& hostId) const override {
        return statuses.value(hostId, SendRowStatus::idle);
    }
    QString failure(const QString& hostId) const override { return failures.value(hostId); }
    // Both maps are filled before rowChanged goes out, so that whoever handles the signal reads
    // the new status and failure for that id. Leaving out the failure clears an earlier one.
    void set(const HostPtr& host, SendRowStatus status, const QString& failure = {}) {
        statuses[host->id] = status;
        failures[host->id] = failure;
        Q_EMIT rowChanged(host->id);
    }

    QMap<QString, SendRowStatus> statuses;
    QMap<QString, QString> failures;
    std::vector<HostPtr> sent;
    Promise<QString> result;
};

// Drives the app's window by clicks and reads back widgets found by object name. The helpers look
// up the screen and its rows anew on each call, so the fixture keeps no widget pointers that a
// closed screen would leave dangling. Its host members are filled by saveServers.
class LinkFlowTest : public LinkUiTest {
protected:
    void TearDown() override { setDeviceSendMaker({}); }

    // The click goes to the add button of the hosts screen, so that screen has to be on top.
    // Returns null when no sheet has opened, which callers check.
    BottomSheet* openAddSheet() {
        clickOn(app.window->hostsScreen()->findChild<QPushButton*>(QStringLiteral("addServer")));
        settle();
        return app.window->findChild<BottomSheet*>();
    }

    // An entry is found by its object name, such as scan or send. ASSERT leaves only this helper
    // and not the calling test, so callers check for themselves that the dialog or screen they
    // wanted has come up.
    void chooseEntry(const QString& result) {
        BottomSheet* sheet = openAddSheet();
        ASSERT_NE(sheet, nullptr);
        ListTile* entry = sheet->findChild<ListTile*>(result);
        ASSERT_NE(entry, nullptr) << result.toStdString();
        clickOn(entry);
        settle();
    }

    // The saved servers of the send tests: a chain of three, and one without a pinned key
    // with a server behind it.
    void saveServers() {
        // Each host is given the host it is reached through, so that one must exist first: far
        // goes through inner and inner through gate. loose loses its fingerprint after it is made,
        // and behind goes through it, which leaves two hosts that cannot be sent.
        jump = pinnedHost(QStringLiteral("gate"), SessionMode::agent);
        inner = pinnedHost(QStringLiteral("inner"), SessionMode::plain, jump);
        far = pinnedHost(QStringLiteral("far"), SessionMode::agent, inner);
        loose = pinnedHost(QStringLiteral("loose"));
        loose->fingerprint.reset();
        behind = pinnedHost(QStringLiteral("behind"), SessionMode::plain, loose);
        waitFor(state().addAll({jump, inner, far, loose, behind}));
    }

    // A device that shows a code, with its mailbox open at the relay.
    std::unique_ptr<LinkWindow> newDevice(const QString& name) {
        // Opening the mailbox has to finish before the code is used, since a code whose mailbox
        // the relay does not know is refused.
        auto device = std::make_unique<LinkWindow>(name, state().devicePublicKey());
        waitFor(device->open(RelayBox(relay.baseUrl())));
        return device;
    }

    SendToDeviceScreen* sendScreen() {
        // The cast gives null while another screen is on top, so tests also use this to wait for
        // the send screen.
        return qobject_cast<SendToDeviceScreen*>(navigator().top());
    }

    // Rows carry the host id as a property and are matched by it, not by position or name. Returns
    // null when the host has no row.
    QCheckBox* box(const HostPtr& host) {
        for (ListTile* row : sendScreen()->findChildren<ListTile*>(QStringLiteral("sendRow")))
            if (row->property("hostId").toString() == host->id) return row->findChild<QCheckBox*>();
        return nullptr;
    }

    // The note holds the kind of sessions, the reason why a server cannot be chosen, or the
    // failure of a send. A host without a row gives an empty text.
    QString note(const HostPtr& host) {
        for (ListTile* row : sendScreen()->findChildren<ListTile*>(QStringLiteral("sendRow")))
            if (row->property("hostId").toString() == host->id)
                return row->findChild<QLabel*>(QStringLiteral("sendNote"))->text();
        return {};
    }

    // Which of the five are ticked, as a word of 0 and 1 in list order.
    QString ticks() {
        // Goes through the hosts in the order in which saveServers adds them, so 11100 means gate,
        // inner and far ticked, loose and behind not.
        QString word;
        for (const HostPtr& host : {jump, inner, far, loose, behind})
            word += box(host)->isChecked() ? u'1' : u'0';
        return word;
    }

    QString writeQrImage(const QString& text) {
        // The counter goes up before use, so the files are code-1.png, code-2.png and so on, and a
        // test can write several without overwriting one.
        const QString path = app.dir.file(QStringLiteral("code-%1.png").arg(++images));
        EXPECT_TRUE(qrCodeImage(text.toUtf8(), 5).save(path));
        return path;
    }

    HostPtr jump, inner, far, loose, behind;
    int images = 0;
};

TEST_F(LinkFlowTest, TheAddSheetOffersTheLinkEntries) {
    BottomSheet* sheet = openAddSheet();
    ASSERT_NE(sheet, nullptr);
    for (const char* entry : {"paste", "scan", "link"})
        EXPECT_NE(sheet->findChild<ListTile*>(QString::fromLatin1(entry)), nullptr) << entry;
    // Nothing to send yet.
    EXPECT_EQ(sheet->findChild<ListTile*>(QStringLiteral("send")), nullptr);
    const QStringList shown = visibleTexts(*sheet);
    EXPECT_TRUE(shown.contains(QStringLiteral("Connect with phone")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Get the servers and sessions of a phone that already has them")));
    clickOn(sheet->findChild<ListTile*>(QStringLiteral("link")));
    settle();
    EXPECT_TRUE(navigator().top()->inherits("ostrel::LinkScreen"));
    navigator().pop();
    settle();

    waitFor(state().upsert(pinnedHost(QStringLiteral("one"))));
    // The sheet is opened again because the send entry appears only once a server is saved.
    sheet = openAddSheet();
    ListTile* send = sheet->findChild<ListTile*>(QStringLiteral("send"));
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->titleLabel()->text(), QStringLiteral("Send servers to another device"));
    EXPECT_EQ(send->subtitleLabel()->text(),
              QStringLiteral("Type the code shown on the new computer, tablet or in a browser"));
    screenshots(state(), window(), QStringLiteral("link-add-sheet"));
    pressKey(Qt::Key_Escape);
}

TEST_F(LinkFlowTest, TheCodeDialogTakesATypedCodeAndOpensTheSendScreen) {
    saveServers();
    const auto device = newDevice(QStringLiteral("Tablet"));
    chooseEntry(QStringLiteral("send"));
    // A guarded pointer, because the dialog may be deleted when it closes; the wait below accepts
    // either a null pointer or a hidden dialog.
    QPointer<QDialog> dialog = waitForDialog(QStringLiteral("linkCodeDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<TextField*>(QStringLiteral("linkCodeField"));
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->lineEdit()->hasFocus());
    EXPECT_TRUE(visibleTexts(*dialog).contains(QStringLiteral("Code from the new device")));

    struct Case {
        QString typed;
        QString error;
    };
    // The first code is too short, and the second differs from the sample in the error text only
    // by its last letter, U, which is not accepted; both fail on form alone. The third passes that
    // check and is refused because of the relay.
    const std::vector<Case> refused = {
        {QStringLiteral("ABCD-EFGH"), kInvalidCode},
        {QStringLiteral("ABCD-EFGH-JKMU"), kInvalidCode},
        // A code of the right form whose mailbox the relay does not know.
        {QStringLiteral("2222-3333-4444"), QStringLiteral("The code is unknown, already used or expired.")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.typed.toStdString());
        replaceText(field->lineEdit(), c.typed);
        pressKey(Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return field->errorText() == c.error; })) << field->errorText().toStdString();
        EXPECT_TRUE(dialog->isVisible());
    }
    replaceText(field->lineEdit(), QStringLiteral("ABCD"));
    clickOn(findButton(*dialog, QStringLiteral("Next")));
    EXPECT_EQ(field->errorText(), kInvalidCode);
    screenshots(state(), *dialog, QStringLiteral("link-code-dialog-error"));

    // Lower case and spaces are fine; what is typed shows in capitals.
    QString typed = QString::fromStdString(formatLinkCode(device->secrets().code())).toLower();
    typed.replace(u'-', u' ');
    replaceText(field->lineEdit(), typed);
    EXPECT_EQ(field->text(), typed.toUpper());
    clickOn(findButton(*dialog, QStringLiteral("Next")));
    ASSERT_TRUE(waitUntil([&] { return sendScreen() != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_TRUE(visibleTexts(*sendScreen()).contains(QStringLiteral("Add “Tablet” to:")));
    // Typed in the app: no warning, and every server that can go is ticked.
    EXPECT_EQ(sendScreen()->findChild<QWidget*>(QStringLiteral("linkFromOutside")), nullptr);
    EXPECT_EQ(ticks(), QStringLiteral("11100"));
}

TEST_F(LinkFlowTest, ADeviceLinkFromOutsideWarnsAndStartsWithNothingTicked) {
    saveServers();
    // The name contains U+202E, the right-to-left override, which could make text on the screen
    // read in a different order than it is stored.
    const auto device = newDevice(QStringLiteral("Laptop \u202eevil"));
    // pairLink is the way in for links opened from outside, and the URL is the device's own
    // genuine offer, so only the origin causes the warning.
    waitFor(app.window->hostsScreen()->pairLink(QString::fromStdString(device->offer().toUrl())));
    settle();
    ASSERT_NE(sendScreen(), nullptr);
    EXPECT_TRUE(sendScreen()->findChild<QWidget*>(QStringLiteral("linkFromOutside"))->isVisible());
    EXPECT_TRUE(visibleTexts(*sendScreen()).contains(QStringLiteral(
        "This request came from a link opened outside the app. Tick servers only if you started it "
        "yourself on your own device.")));
    // The name is plain text: no direction override survives.
    EXPECT_TRUE(visibleTexts(*sendScreen()).contains(QStringLiteral("Add “Laptop evil” to:")));
    EXPECT_EQ(ticks(), QStringLiteral("00000"));
    QPushButton* add = findButton(*sendScreen(), QStringLiteral("Add device"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled());

    // Servers without a pinned key, or behind one, cannot be chosen.
    for (const HostPtr& host : {loose, behind}) {
        // The box is disabled for both, though only loose had its fingerprint removed: the way to
        // behind leads through loose.
        EXPECT_FALSE(box(host)->isEnabled());
        EXPECT_EQ(note(host), kNoPinnedKey);
    }
    EXPECT_EQ(note(jump), QStringLiteral("persistent sessions"));
    EXPECT_EQ(note(inner), QStringLiteral("No agent: the key is added to ~/.ssh/authorized_keys"));

    // A server goes with its jump chain; dropping a jump host drops what is behind it.
    struct Step {
        HostPtr* host;
        QString after;
    };
    // The steps build on each other. far ticks gate and inner with it, 11100; unticking gate
    // clears all three; inner then brings gate, 11000. Unticking inner later takes far away but
    // leaves gate, 10000, because gate does not depend on inner.
    const std::vector<Step> steps = {
        {&far, QStringLiteral("11100")},  {&jump, QStringLiteral("00000")},
        {&inner, QStringLiteral("11000")}, {&far, QStringLiteral("11100")},
        {&inner, QStringLiteral("10000")}, {&far, QStringLiteral("11100")},
    };
    for (const Step& step : steps) {
        clickOn(box(*step.host));
        EXPECT_EQ(ticks(), step.after) << (*step.host)->name.toStdString();
    }
    clickOn(box(loose));
    EXPECT_EQ(ticks(), QStringLiteral("11100"));
    EXPECT_TRUE(add->isEnabled());
    clickOn(box(inner));
    EXPECT_EQ(ticks(), QStringLiteral("10000"));
    screenshots(state(), window(), QStringLiteral("send-to-device-external"));
}

TEST_F(LinkFlowTest, RowsShowTheirStatusAndTheResultEndsWithDone) {
    saveServers();
    const auto device = newDevice(QStringLiteral("Tablet"));
    auto sender = std::make_shared<FakeSend>();
    // The fake takes the place of real sending, while the offer comes from a device opened at the
    // relay. No box is ticked by hand: the screen opens with gate, inner and far chosen, which is
    // why three hosts arrive in sent.
    navigator().push(new SendToDeviceScreen(state(), device->offer(), false, sender));
    settle();
    QPushButton* add = findButton(*sendScreen(), QStringLiteral("Add device"));
    ASSERT_NE(add, nullptr);
    clickOn(add);
    EXPECT_TRUE(sendScreen()->isSending());
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(box(jump)->isEnabled());
    ASSERT_EQ(sender->sent.size(), 3u);

    // Rows change on their own while sending goes on. A failed row shows the failure in place of
    // its usual note, and a row that went well keeps the note.
    sender->set(jump, SendRowStatus::ok);
    sender->set(inner, SendRowStatus::failed, QStringLiteral("Key not added: agent refused"));
    sender->set(far, SendRowStatus::working);
    EXPECT_EQ(note(inner), QStringLiteral("Key not added: agent refused"));
    EXPECT_EQ(note(jump), QStringLiteral("persistent sessions"));
    const auto status = [&](const HostPtr& host) {
        for (ListTile* row : sendScreen()->findChildren<ListTile*>(QStringLiteral("sendRow")))
            if (row->property("hostId").toString() == host->id)
                return row->findChild<QWidget*>(QStringLiteral("sendRowIcon"))->property("status").toInt();
        return -1;
    };
    EXPECT_EQ(status(jump), static_cast<int>(SendRowStatus::ok));
    EXPECT_EQ(status(inner), static_cast<int>(SendRowStatus::failed));
    EXPECT_EQ(status(far), static_cast<int>(SendRowStatus::working));
    EXPECT_EQ(status(loose), static_cast<int>(SendRowStatus::idle));
    screenshots(state(), window(), QStringLiteral("send-to-device-sending"));

    sender->set(far, SendRowStatus::ok);
    sender->result.resolve(QStringLiteral("Sent 2 servers to Tablet."));
    ASSERT_TRUE(waitUntil([&] { return !sendScreen()->isSending(); }));
    EXPECT_TRUE(visibleTexts(*sendScreen()).contains(QStringLiteral("Sent 2 servers to Tablet.")));
    EXPECT_FALSE(box(jump)->isEnabled());
    QPushButton* done = findButton(*sendScreen(), QStringLiteral("Done"));
    ASSERT_NE(done, nullptr);
    screenshots(state(), window(), QStringLiteral("send-to-device-result"));
    clickOn(done);
    settle();
    EXPECT_EQ(navigator().top(), app.window->hostsScreen());
}

TEST_F(LinkFlowTest, TheScanScreenReadsCodesFromImageFiles) {
    chooseEntry(QStringLiteral("scan"));
    auto* scan = qobject_cast<ScanScreen*>(navigator().top());
    ASSERT_NE(scan, nullptr);
    const QStringList shown = visibleTexts(*scan);
    EXPECT_TRUE(shown.contains(QStringLiteral("On the server, as your normal user (not root): ostrel-ssh")));
    EXPECT_NE(findButton(*scan, QStringLiteral("How to install the agent on a server")), nullptr);
    screenshots(state(), window(), QStringLiteral("scan-screen"));

    // A code of someone else's: a note, and the screen stays.
    clickOn(findButton(*scan, QStringLiteral("Open image…")));
    pickInFileChooser(writeQrImage(QStringLiteral("https://example.com/menu")));
    EXPECT_EQ(navigator().top(), scan);
    EXPECT_TRUE(visibleTexts(*scan).contains(QStringLiteral("This QR code is not an Ostrel SSH code.")));
    screenshots(state(), window(), QStringLiteral("scan-screen-not-ours"));

    // A pairing code goes to pairing (here a server that does not answer).
    const QString pairing = QStringLiteral(
        "ostrel://pair?v=1&k=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA&fp=AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"
        "&p=%1&id=0123456789ab&u=root&a=127.0.0.1").arg(freePort());
    clickOn(findButton(*scan, QStringLiteral("Open image…")));
    pickInFileChooser(writeQrImage(pairing));
    // The scan screen has already closed at this point, and the failure appears later as a snack
    // message on the hosts screen.
    EXPECT_EQ(navigator().top(), app.window->hostsScreen());
    EXPECT_TRUE(waitUntil([&] { return snackText() == texts().pairingFailed(texts().errUnreachable()); }))
        << snackText().toStdString();

    // A device link goes to the send screen, as typed in the app.
    waitFor(state().upsert(pinnedHost(QStringLiteral("one"))));
    const auto device = newDevice(QStringLiteral("Tablet"));
    chooseEntry(QStringLiteral("scan"));
    scan = qobject_cast<ScanScreen*>(navigator().top());
    ASSERT_NE(scan, nullptr);
    clickOn(findButton(*scan, QStringLiteral("Open image…")));
    pickInFileChooser(writeQrImage(QString::fromStdString(device->offer().toUrl())));
    ASSERT_TRUE(waitUntil([&] { return sendScreen() != nullptr; }));
    EXPECT_EQ(sendScreen()->findChild<QWidget*>(QStringLiteral("linkFromOutside")), nullptr);
}

TEST_F(LinkFlowTest, BrowserOffersOpenBrowserAccessAndBrokenLinksGiveNotes) {
    const LinkSecrets secrets(newLinkCode());
    // The offer is put together by hand because its kind has to be web. The last argument is the
    // current time in whole seconds plus 300, a moment five minutes ahead.
    const DeviceOffer browser(secrets.code(), state().devicePublicKey().toStdString(),
                              LinkKeyPair::generate().publicKey(), "Firefox", "web",
                              std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count() + 300);
    waitFor(pairFromText(app.window->hostsScreen(), state(), QString::fromStdString(browser.toUrl())));
    // The kind decides the screen: a web offer opens browser access, where the offers of the other
    // tests open the send screen.
    ASSERT_NE(qobject_cast<BrowserAccessScreen*>(navigator().top()), nullptr);
    EXPECT_TRUE(snackText().isEmpty());
    navigator().pop();
    settle();

    // This link has version 9 and no other field. It must end in a note, with the hosts screen
    // still on top.
    waitFor(pairFromText(app.window->hostsScreen(), state(), QStringLiteral("ostrel://device?v=9")));
    EXPECT_FALSE(snackText().isEmpty());
    EXPECT_EQ(navigator().top(), app.window->hostsScreen());
}

}  // namespace
