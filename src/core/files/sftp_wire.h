#pragma once

// The bytes of SFTP version 3: building requests and taking apart what the server sends.
// Every length and count the server sends is checked against what is left of its packet,
// and packets themselves are bounded, so nothing a server says makes us allocate more than
// one packet's worth.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/files/sftp_types.h"

namespace ostrel::sftpwire {

// Packet types.
enum : quint8 {
    init = 1, version = 2, open = 3, close = 4, read = 5, write = 6, lstat = 7, fstat = 8,
    setstat = 9, fsetstat = 10, opendir = 11, readdir = 12, remove = 13, mkdir = 14, rmdir = 15,
    realpath = 16, stat = 17, rename = 18, readlink = 19, symlink = 20,
    status = 101, handle = 102, data = 103, name = 104, attrs = 105,
    extended = 200, extendedReply = 201,
};

// Attribute flags.
enum : quint32 {
    attrSize = 0x1, attrUidGid = 0x2, attrPermissions = 0x4, attrAcModTime = 0x8,
    attrExtended = 0x80000000,
};

// Largest data a server may send in one packet (OpenSSH caps at 256 KiB), plus room for
// the packet's own fields.
constexpr quint32 maxPayload = 256 * 1024;
constexpr quint32 maxPacket = maxPayload + 1024;
// Handles are at most 256 bytes in version 3.
constexpr int maxHandle = 256;

// A request being built in place: the header first, then the fields, then finish() fills
// in the length and id (no copy of the payload).
class Builder {
public:
    explicit Builder(quint8 type, qsizetype reserve = 64);
    Builder& u8(quint8 v);
    Builder& u32(quint32 v);
    Builder& u64(quint64 v);
    Builder& string(QByteArrayView s);
    Builder& attrs(const SftpAttrs& a);
    // The framed packet with this request id.
    QByteArray finish(quint32 id);
    // The framed INIT packet (it has a version number where the others have an id).
    QByteArray finishInit(quint32 version);

private:
    QByteArray bytes_;
};

// Reads fields from one packet; throws SftpError when a field runs past the end.
class Parser {
public:
    explicit Parser(QByteArrayView bytes) : bytes_(bytes) {}
    quint8 u8();
    quint32 u32();
    quint64 u64();
    QByteArray string(qsizetype maxLength = maxPacket);
    SftpAttrs attrs();
    qsizetype remaining() const { return bytes_.size() - pos_; }
    bool atEnd() const { return remaining() == 0; }

private:
    void need(qsizetype n) const;
    QByteArrayView bytes_;
    qsizetype pos_ = 0;
};

// One packet from the server.
struct Packet {
    quint8 type = 0;
    quint32 id = 0;     // not for VERSION
    QByteArray body;    // after the id (after the version number for VERSION)
};

// Cuts the incoming byte stream into packets. Each packet's body is allocated once its header
// has arrived (bounded by maxPacket) and the bytes are copied straight into it, once. Throws
// SftpError for a packet longer than maxPacket or shorter than its header, before taking
// any of its body.
class Splitter {
public:
    // Takes bytes from the front of `input` until a packet is complete, and returns it;
    // nothing when `input` ran out first (what it had is kept for the next call).
    std::optional<Packet> next(QByteArrayView& input);
    // Bytes of the packet begun and not complete yet.
    qsizetype buffered() const { return headerHave_ + bodyHave_; }

private:
    char header_[9] = {};
    qsizetype headerHave_ = 0;
    qsizetype headerNeed_ = 4;
    quint32 length_ = 0;
    bool inBody_ = false;
    Packet current_;
    qsizetype bodyHave_ = 0;
};

struct Status {
    quint32 code = 0;
    QString message;
};
struct Version {
    quint32 version = 0;
    std::vector<std::pair<QByteArray, QByteArray>> extensions;
};

// Bodies of the replies; each throws SftpError when the body does not have its shape.
Version parseVersion(QByteArrayView body);
Status parseStatus(QByteArrayView body);
QByteArray parseHandle(QByteArrayView body);
QByteArray parseData(QByteArrayView body);
// The same, taking the bytes out of `body` without copying them.
QByteArray takeData(QByteArray&& body);
std::vector<SftpName> parseNames(QByteArrayView body);
SftpAttrs parseAttrs(QByteArrayView body);

}  // namespace ostrel::sftpwire
