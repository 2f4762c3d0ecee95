// A SOCKS5 client's bytes fed to the handshake as the server reads them: any bytes must end
// in a destination or a refusal, never a crash, and every answer is one the protocol knows.

#include <cstddef>
#include <cstdint>

#include "core/tunnels/socks5_handshake.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    Socks5Handshake handshake;
    qsizetype at = 0;
    while (handshake.need() > 0 && at + handshake.need() <= input.size()) {
        const int n = handshake.need();
        if (n > 255) __builtin_trap();
        const QByteArray answer = handshake.take(input.mid(at, n));
        if (answer.size() != 0 && answer.size() != 2 && answer.size() != 10) __builtin_trap();
        at += n;
    }
    if (handshake.phase() == Socks5Handshake::Phase::connect) {
        if (handshake.host().size() > 255 || handshake.port() < 0 || handshake.port() > 65535) __builtin_trap();
        for (QChar c : handshake.host())
            if (c.unicode() < 0x20 || c.unicode() == 0x7f) __builtin_trap();
    }
    return 0;
}
