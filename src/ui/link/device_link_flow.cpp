/*
 * Turns a device-link text or a ready offer into the page that answers it. openDeviceLink parses
 * the text, derives the secrets from the offer's code and hands both to offerScreen, which picks
 * the page by the offer's platform and pushes it on the navigator found from the context. The
 * maker of the send action is one process-wide setting, read anew for each offer that does not
 * come from a browser.
 */
#include "ui/link/device_link_flow.h"

#include <QSysInfo>

#include "app/app_state.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/link/describe_link_error.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/device_offer.h"
#include "ostrel_core/link_crypto.h"
#include "ui/hosts/pairing_flow.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/link/key_sender_send.h"
#include "ui/link/send_to_device_screen.h"
#include "ui/web/browser_access_screen.h"

namespace ostrel {

namespace {

// A pasted link is a few hundred characters; nothing longer is read at all.
constexpr int kMaxLinkLength = 4096;

MakeDeviceSend& sendMaker() {
    static MakeDeviceSend maker;
    return maker;
}

// An offer made by a browser asks for browser access, not for servers.
bool browserOffer(const DeviceOffer& offer) {
    return offer.platform() == "web";
}

}  // namespace

QString linkDeviceLabel() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Linux") : QStringLiteral("Linux · ") + host;
}

MakeDeviceSend deviceSendMaker() {
    // An empty std::function tests false, so an unset maker falls back to the key sender at each
    // call.
    return sendMaker() ? sendMaker() : MakeDeviceSend(makeKeySenderSend);
}

void setDeviceSendMaker(MakeDeviceSend maker) {
    sendMaker() = std::move(maker);
}

void openDeviceLink(QPointer<QWidget> context, AppState& state, const QString& text, bool external) {
    if (!context) return;
    try {
        // Thrown inside the try, so an overlong text ends in the same log line and note as one
        // that cannot be parsed. The length is taken before trimming: spaces around the link count
        // too.
        if (text.size() > kMaxLinkLength) throw DeviceLinkError(DeviceLinkProblem::corrupted);
        const DeviceOffer offer = DeviceOffer::parseUrl(text.trimmed().toStdString());
        const LinkSecrets secrets(offer.code());
        offerScreen(context, state, offer, secrets, external);
    } catch (...) {
        Diag::write(QStringLiteral("device link: ") + errorMessage(std::current_exception()));
        showSnackBar(context, describeLinkError(texts(), std::current_exception()));
    }
}

void offerScreen(QPointer<QWidget> context, AppState& state, const DeviceOffer& offer,
                 const LinkSecrets& secrets, bool external) {
    if (!context) return;
    Navigator* navigator = Navigator::of(context);
    if (!navigator) return;
    if (browserOffer(offer)) {
        Diag::write(QStringLiteral("device link: browser offer"));
        navigator->push(new BrowserAccessScreen(state, offer, secrets, external));
        return;
    }
    const MakeDeviceSend maker = deviceSendMaker();
    std::shared_ptr<DeviceSend> sender = maker ? maker(state, offer, secrets) : nullptr;
    navigator->push(new SendToDeviceScreen(state, offer, external, std::move(sender)));
}

void installDeviceLinkHandler(QPointer<QWidget> owner, AppState& state) {
    AppState* statePointer = &state;
    setDeviceLinkHandler([owner, statePointer](QPointer<QWidget> context, QString text, bool external) {
        // The state belongs to the screen that set this handler: with the screen gone,
        // so may be the state.
        if (!owner) return;
        // A context that is null or already deleted is replaced by the owner, which was found
        // alive just above.
        openDeviceLink(context ? context : owner, *statePointer, text, external);
    });
}

}  // namespace ostrel
