#pragma once

// The questions a connection puts to the user: trusting a new host key, and passwords.
// Each answers "no" or nothing when its screen has gone away.

#include <QPointer>
#include <QString>
#include <optional>

#include "core/async/task.h"
#include "core/model/host.h"
#include "core/ssh/connect_ssh.h"

class QWidget;

namespace ostrel {

class AppState;

// "New server": true when the user trusts the key.
Task<bool> askTrust(QPointer<QWidget> context, QString keyType, QString fingerprint, QString label);

// The password of `host` (after the server rejected one when `rejected`); nothing when
// cancelled or left empty.
Task<std::optional<QString>> askPassword(QPointer<QWidget> context, HostPtr host, bool rejected);

// Asks for the passwords not saved yet of `host` and its jump hosts, farthest jump host
// first, and saves each one entered.
Task<void> askMissingPasswords(QPointer<QWidget> context, AppState& state, HostPtr host);

// A trust callback for connection options that asks with askTrust, showing `hostName`
// when the connection has no label of its own.
TrustCallback trustCallbackFor(QPointer<QWidget> context, QString hostName);

}  // namespace ostrel
