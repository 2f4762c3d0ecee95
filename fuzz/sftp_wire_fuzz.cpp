// What an SFTP server sends is cut into packets and taken apart here: any bytes must give
// packets and replies or an SftpError, never a crash, and nothing larger than the input.

#include <cstddef>
#include <cstdint>

#include "core/files/sftp_wire.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    sftpwire::Splitter splitter;
    try {
        // In two pieces, as a channel may deliver it.
        QByteArrayView first = input.first(input.size() / 2);
        while (splitter.next(first)) {
        }
        QByteArrayView second = input.sliced(input.size() / 2);
        while (std::optional<sftpwire::Packet> packet = splitter.next(second)) {
            if (packet->body.size() > qsizetype(sftpwire::maxPacket)) __builtin_trap();
            const QByteArrayView body = packet->body;
            // Every parser on every packet, whatever its type says.
            auto each = [&](auto parse) {
                try {
                    parse(body);
                } catch (const SftpError&) {
                }
            };
            each([](QByteArrayView b) { sftpwire::parseVersion(b); });
            each([](QByteArrayView b) { sftpwire::parseStatus(b); });
            each([](QByteArrayView b) {
                if (sftpwire::parseHandle(b).size() > sftpwire::maxHandle) __builtin_trap();
            });
            each([](QByteArrayView b) { sftpwire::parseData(b); });
            each([](QByteArrayView b) {
                if (sftpwire::takeData(b.toByteArray()).size() > qsizetype(sftpwire::maxPayload)) __builtin_trap();
            });
            each([](QByteArrayView b) {
                if (qsizetype(sftpwire::parseNames(b).size()) * 12 > b.size()) __builtin_trap();
            });
            each([](QByteArrayView b) { sftpwire::parseAttrs(b); });
        }
    } catch (const SftpError&) {
    }
    return 0;
}
