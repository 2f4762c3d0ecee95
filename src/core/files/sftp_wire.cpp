#include "core/files/sftp_wire.h"

#include <QtEndian>

namespace ostrel::sftpwire {

namespace {
// A name is at least its filename length, long name length and attribute flags.
constexpr qsizetype minNameBytes = 12;
// An extension pair is at least its two lengths.
constexpr qsizetype minPairBytes = 8;

[[noreturn]] void malformed(const char* what) {
    throw SftpError(QStringLiteral("malformed SFTP packet: %1").arg(QLatin1String(what)));
}
}  // namespace

Builder::Builder(quint8 type, qsizetype reserve) {
    bytes_.reserve(9 + reserve);
    bytes_.append(4, '\0');
    bytes_.append(char(type));
    bytes_.append(4, '\0');
}

QByteArray Builder::finish(quint32 id) {
    qToBigEndian(quint32(bytes_.size() - 4), bytes_.data());
    qToBigEndian(id, bytes_.data() + 5);
    return std::move(bytes_);
}

QByteArray Builder::finishInit(quint32 versionNumber) { return finish(versionNumber); }

Builder& Builder::u8(quint8 v) {
    bytes_.append(char(v));
    return *this;
}

Builder& Builder::u32(quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    bytes_.append(b, 4);
    return *this;
}

Builder& Builder::u64(quint64 v) {
    char b[8];
    qToBigEndian(v, b);
    bytes_.append(b, 8);
    return *this;
}

Builder& Builder::string(QByteArrayView s) {
    u32(quint32(s.size()));
    bytes_.append(s.data(), s.size());
    return *this;
}

Builder& Builder::attrs(const SftpAttrs& a) {
    quint32 flags = 0;
    if (a.size) flags |= attrSize;
    if (a.uid && a.gid) flags |= attrUidGid;
    if (a.permissions) flags |= attrPermissions;
    if (a.atime && a.mtime) flags |= attrAcModTime;
    u32(flags);
    if (flags & attrSize) u64(*a.size);
    if (flags & attrUidGid) u32(*a.uid).u32(*a.gid);
    if (flags & attrPermissions) u32(*a.permissions);
    if (flags & attrAcModTime) u32(*a.atime).u32(*a.mtime);
    return *this;
}

void Parser::need(qsizetype n) const {
    if (n < 0 || remaining() < n) malformed("field runs past the end");
}

quint8 Parser::u8() {
    need(1);
    return quint8(bytes_[pos_++]);
}

quint32 Parser::u32() {
    need(4);
    const quint32 v = qFromBigEndian<quint32>(bytes_.data() + pos_);
    pos_ += 4;
    return v;
}

quint64 Parser::u64() {
    need(8);
    const quint64 v = qFromBigEndian<quint64>(bytes_.data() + pos_);
    pos_ += 8;
    return v;
}

QByteArray Parser::string(qsizetype maxLength) {
    const quint32 length = u32();
    if (length > quint64(remaining())) malformed("string runs past the end");
    if (length > quint64(maxLength)) malformed("string too long");
    QByteArray s(bytes_.data() + pos_, qsizetype(length));
    pos_ += length;
    return s;
}

SftpAttrs Parser::attrs() {
    SftpAttrs a;
    const quint32 flags = u32();
    if (flags & attrSize) a.size = u64();
    if (flags & attrUidGid) {
        a.uid = u32();
        a.gid = u32();
    }
    if (flags & attrPermissions) a.permissions = u32();
    if (flags & attrAcModTime) {
        a.atime = u32();
        a.mtime = u32();
    }
    if (flags & attrExtended) {
        // Not used by us: skip them, each checked against what is left.
        const quint32 count = u32();
        if (count > quint64(remaining() / minPairBytes)) malformed("too many extended attributes");
        for (quint32 i = 0; i < count; ++i) {
            for (int part = 0; part < 2; ++part) {
                const quint32 length = u32();
                need(qsizetype(length));
                pos_ += length;
            }
        }
    }
    return a;
}

void Splitter::feed(QByteArrayView bytes) {
    if (start_ > 0 && (start_ >= buffer_.size() || start_ > 64 * 1024)) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes.data(), bytes.size());
}

std::optional<Packet> Splitter::next() {
    const qsizetype available = buffer_.size() - start_;
    if (available < 4) return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(buffer_.constData() + start_);
    if (length > maxPacket) malformed("packet too long");
    if (length < 1) malformed("empty packet");
    if (available < 4 + qsizetype(length)) return std::nullopt;
    const char* p = buffer_.constData() + start_ + 4;
    Packet packet;
    packet.type = quint8(p[0]);
    qsizetype head = 1;
    if (packet.type != version) {
        if (length < 5) malformed("packet without id");
        packet.id = qFromBigEndian<quint32>(p + 1);
        head = 5;
    }
    packet.body = QByteArray(p + head, qsizetype(length) - head);
    start_ += 4 + qsizetype(length);
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return packet;
}

Version parseVersion(QByteArrayView body) {
    Parser in(body);
    Version v;
    v.version = in.u32();
    while (!in.atEnd()) {
        QByteArray name = in.string();
        QByteArray data = in.string();
        v.extensions.emplace_back(std::move(name), std::move(data));
    }
    return v;
}

Status parseStatus(QByteArrayView body) {
    Parser in(body);
    Status s;
    s.code = in.u32();
    // Servers before version 3 leave out the message and language tag.
    if (!in.atEnd()) s.message = QString::fromUtf8(in.string(4096));
    return s;
}

QByteArray parseHandle(QByteArrayView body) {
    Parser in(body);
    QByteArray h = in.string(maxHandle);
    if (h.isEmpty()) malformed("empty handle");
    return h;
}

QByteArray parseData(QByteArrayView body) {
    Parser in(body);
    return in.string(maxPayload);
}

std::vector<SftpName> parseNames(QByteArrayView body) {
    Parser in(body);
    const quint32 count = in.u32();
    if (count > quint64(in.remaining() / minNameBytes)) malformed("too many names");
    std::vector<SftpName> names;
    names.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        SftpName n;
        n.filename = in.string();
        in.string();  // the long name, for humans
        n.attrs = in.attrs();
        names.push_back(std::move(n));
    }
    return names;
}

SftpAttrs parseAttrs(QByteArrayView body) {
    Parser in(body);
    return in.attrs();
}

}  // namespace ostrel::sftpwire
