#pragma once

// How the link screens lead into each other on the sending device: a device-link URL
// (scanned, pasted or opened from outside) or a typed code gives an offer, and the offer
// opens the screen that answers it.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/async/task.h"
#include "ui/link/device_send.h"

namespace ostrel {

class AppState;
class DeviceOffer;
class LinkSecrets;

// The session device label of this desktop, as other devices see it: "Linux · " and the
// machine's host name, "Linux" alone when there is none.
QString linkDeviceLabel();

// The send action the screens use: the app's own (the device key sender) unless a test set
// another; setting none brings the app's own back.
MakeDeviceSend deviceSendMaker();
void setDeviceSendMaker(MakeDeviceSend maker);

// Opens the screen for a device-link URL; a URL that cannot be read gives a note.
// `external`: it came from outside the app (the user is warned and nothing is chosen).
void openDeviceLink(QPointer<QWidget> context, AppState& state, const QString& text, bool external);

// The screen that answers an offer: the send-to-device screen, or for a browser's offer the
// browser-access screen.
void offerScreen(QPointer<QWidget> context, AppState& state, const DeviceOffer& offer,
                 const LinkSecrets& secrets, bool external);

// Routes texts that begin "ostrel://device" from pasting and from outside the app to
// openDeviceLink, as long as `owner` lives.
void installDeviceLinkHandler(QPointer<QWidget> owner, AppState& state);

}  // namespace ostrel
