#pragma once

// What the app and a server say to each other when pairing, and what is kept of it: the
// request naming this device's key, the server's answer, the host that results and how it
// joins the saved ones. No network here.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/keys/ed25519_key.h"
#include "core/model/host.h"
#include "ostrel_core/pairing_url.h"

namespace ostrel {

// The device name and platform this build reports to servers.
inline constexpr char kPairingDeviceName[] = "Linux";
inline constexpr char kPairingPlatform[] = "linux";

// Most a server may print in answer; a longer answer is not one of ours.
inline constexpr qsizetype kMaxPairingOutput = 64 * 1024;

// The request as compact JSON: "v", "pubkey", "device", "platform", in this order.
std::string pairingRequest(const Ed25519Key& deviceKey, const QString& deviceName);

// Reads the server's whole output: its last line is the answer. Gives the user the server
// wants the saved host to log in as, when it names one. Throws PairingFailed: `rejected` (with
// the server's message, made plain and short) unless "ok" is the boolean true, `badResponse`
// when the output is not UTF-8, not a JSON object, or names an unusable user.
std::optional<QString> readPairingResponse(const QByteArray& output);

// The host a successful pairing adds: the address that answered first, then the code's
// other addresses; device key login, agent mode, the code's fingerprint pinned.
Host pairedHost(const PairingUrl& code, const QString& answeredAddress,
                const std::optional<QString>& user);

// The host to save for `paired`: a saved host with the same fingerprint and user takes the
// new addresses, port, login method and mode (keeping its name, forwards and the rest);
// otherwise a new host.
HostPtr hostToSaveAfterPairing(const std::vector<HostPtr>& saved, const Host& paired);

}  // namespace ostrel
