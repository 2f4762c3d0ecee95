#pragma once

// One HTTP request to the relay with its time limits and a bound on the answer.

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include "core/async/clock.h"
#include "core/async/task.h"
#include "core/relay/relay_box.h"

namespace ostrel {

// Sends `body` (empty: none) with `method` and gives the status and the body. A socket
// error is DeviceLinkError relay with the socket's message, every time limit relay
// "timeout", a body over the limit or not UTF-8 a relay failure, a failed TLS handshake a
// TlsError. The client is closed in every case.
Task<RelayResponse> exchangeWithRelay(QNetworkRequest request, QByteArray method, QByteArray body,
                                      Clock& clock, RelayLimits limits, QString call);

}  // namespace ostrel
