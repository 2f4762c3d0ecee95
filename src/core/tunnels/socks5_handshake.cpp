/*
 * Parses the client's half of a SOCKS5 negotiation one field at a time. The caller loops: ask
 * `need()` for a byte count, hand exactly that many bytes to `take()`, send what it returns.
 * `phase_` decides how the bytes are read, and fields from earlier phases, such as the address
 * length, set the size of the next read. A `need()` of 0 ends the loop, so a phase still waiting
 * for input must not report 0.
 */
#include "core/tunnels/socks5_handshake.h"

#include <QHostAddress>

namespace ostrel {

namespace {

constexpr char kVersion = 5;
constexpr int kConnect = 1;

// A name with NUL or control bytes would reach the server's resolver as something else
// than the client showed: refuse it.
bool isCleanName(const QByteArray& name) {
    for (char c : name) {
        // Where `char` is signed, a byte such as 0xC3 would compare as negative and be refused;
        // the cast lets bytes from 0x80 up pass.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace

QByteArray socksReply(SocksReply code) {
    QByteArray reply(10, '\0');
    reply[0] = kVersion;
    reply[1] = static_cast<char>(code);
    reply[3] = 1;
    return reply;
}

int Socks5Handshake::need() const {
    switch (phase_) {
        case Phase::greeting: return 2;
        case Phase::methods: return methods_;
        case Phase::request: return 4;
        case Phase::addressLength: return 1;
        case Phase::address: return addressLength_;
        case Phase::port: return 2;
        case Phase::connect:
        case Phase::failed: return 0;
    }
    return 0;
}

QByteArray Socks5Handshake::fail(QString why, QByteArray answer) {
    phase_ = Phase::failed;
    failure_ = std::move(why);
    return answer;
}

QByteArray Socks5Handshake::take(const QByteArray& bytes) {
    // After connect or failed `need()` is 0, so a further call fails even with empty input.
    if (bytes.size() != need() || need() == 0) return fail(QStringLiteral("bad read"));
    const auto at = [&](int i) { return static_cast<unsigned char>(bytes[i]); };
    switch (phase_) {
        case Phase::greeting:
            if (at(0) != kVersion) return fail(QStringLiteral("not SOCKS5"));
            methods_ = at(1);
            // An empty list is refused here: moving on to `methods` would make `need()` 0 and end
            // the caller's loop with the handshake neither failed nor complete.
            if (methods_ == 0) return fail(QStringLiteral("no acceptable auth method"), QByteArray("\x05\xff", 2));
            phase_ = Phase::methods;
            return {};
        case Phase::methods:
            if (!bytes.contains('\0'))
                return fail(QStringLiteral("no acceptable auth method"), QByteArray("\x05\xff", 2));
            phase_ = Phase::request;
            return QByteArray("\x05\x00", 2);
        case Phase::request:
            if (at(0) != kVersion) return fail(QStringLiteral("bad request"));
            // Stored now and judged in `requestComplete()`, once address and port have been
            // consumed. An unknown address type is refused at once, as its length cannot be known.
            command_ = at(1);
            addressType_ = at(3);
            switch (addressType_) {
                case 1: addressLength_ = 4; phase_ = Phase::address; break;
                case 3: phase_ = Phase::addressLength; break;
                case 4: addressLength_ = 16; phase_ = Phase::address; break;
                default:
                    return fail(QStringLiteral("address type"), socksReply(SocksReply::addressTypeNotSupported));
            }
            return {};
        case Phase::addressLength:
            addressLength_ = at(0);
            // An empty name goes straight to the port, since an address phase of length 0 would
            // look like the end.
            phase_ = addressLength_ == 0 ? Phase::port : Phase::address;
            host_.clear();
            return {};
        case Phase::address:
            if (addressType_ == 1) {
                host_ = QHostAddress(quint32(at(0)) << 24 | quint32(at(1)) << 16 | quint32(at(2)) << 8 | at(3))
                            .toString();
            } else if (addressType_ == 4) {
                Q_IPV6ADDR raw;
                for (int i = 0; i < 16; ++i) raw[i] = at(i);
                host_ = QHostAddress(raw).toString();
            } else {
                nameRefused_ = !isCleanName(bytes);
                host_ = QString::fromLatin1(bytes);
            }
            phase_ = Phase::port;
            return {};
        case Phase::port:
            // Highest byte first: 0x01 0xBB gives 256 + 187 = 443.
            port_ = at(0) << 8 | at(1);
            return requestComplete();
        case Phase::connect:
        case Phase::failed: break;
    }
    return fail(QStringLiteral("bad read"));
}

QByteArray Socks5Handshake::requestComplete() {
    if (command_ != kConnect)
        return fail(QStringLiteral("command"), socksReply(SocksReply::commandNotSupported));
    if (nameRefused_) return fail(QStringLiteral("bad name"), socksReply(SocksReply::connectionRefused));
    phase_ = Phase::connect;
    return {};
}

}  // namespace ostrel
