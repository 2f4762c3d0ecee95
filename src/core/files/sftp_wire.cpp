/*
 * Encodes SFTP requests and decodes replies, with numbers in big-endian order. On the way out,
 * Builder collects the fields and finish() fills in the header. On the way in, Splitter cuts the
 * byte stream into packets, and the parse function that fits a packet's type reads its body
 * through Parser. Parser keeps only a view, so the body must outlive it, and malformed input ends
 * in an SftpError thrown by malformed().
 */
#include "core/files/sftp_wire.h"

#include <QtEndian>
#include <cstring>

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

// The header takes 9 bytes: length (4), type (1) and id (4). Length and id are zeros until
// finish() knows them.
Builder::Builder(quint8 type, qsizetype reserve) {
    bytes_.reserve(9 + reserve);
    bytes_.append(4, '\0');
    bytes_.append(char(type));
    bytes_.append(4, '\0');
}

QByteArray Builder::finish(quint32 id) {
    // The length does not count its own four bytes: a packet without fields is 9 bytes long and
    // says 5. The buffer is moved out, so a Builder can be finished only once.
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

// Owner and group travel as a pair, and so do the two times, so a lone uid or mtime is left out.
// The fields must follow in the order of their flags, as Parser::attrs() reads them: permissions
// alone become flags 0x4 and one u32.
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
    // A negative n can come from a 32-bit length cast to a narrower qsizetype, and must not pass
    // as small.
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
    // Compared as unsigned 64-bit before any cast, so a huge length cannot wrap to a negative one.
    // Both checks come before the allocation.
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
        // Each pair needs at least 8 bytes, so with 20 bytes left a count above 2 is refused
        // before the loop starts.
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

// The header is gathered in stages, as its size depends on the type: 4 bytes give the length, the
// 5th the type, and all but VERSION go on to 9 for the id. Each stage may be split across calls,
// since the state lives in members.
std::optional<Packet> Splitter::next(QByteArrayView& input) {
    while (!inBody_) {
        if (input.isEmpty()) return std::nullopt;
        const qsizetype take = std::min(headerNeed_ - headerHave_, input.size());
        std::memcpy(header_ + headerHave_, input.data(), size_t(take));
        headerHave_ += take;
        input = input.sliced(take);
        if (headerHave_ < headerNeed_) return std::nullopt;
        if (headerNeed_ == 4) {
            length_ = qFromBigEndian<quint32>(header_);
            if (length_ > maxPacket) malformed("packet too long");
            if (length_ < 1) malformed("empty packet");
            headerNeed_ = 5;
            continue;
        }
        if (headerNeed_ == 5) {
            current_.type = quint8(header_[4]);
            if (current_.type != version) {
                // The length must cover at least the type and the id, or the body size computed
                // below would be negative.
                if (length_ < 5) malformed("packet without id");
                headerNeed_ = 9;
                continue;
            }
        } else {
            current_.id = qFromBigEndian<quint32>(header_ + 5);
        }
        // The length includes the type and id already read: length 20 leaves a body of 15. For
        // VERSION only the type is taken off, so its body still begins with the version number
        // that parseVersion() reads. The bytes may stay uninitialized because the packet is
        // returned only once all are filled.
        current_.body = QByteArray(qsizetype(length_) - (headerNeed_ - 4), Qt::Uninitialized);
        inBody_ = true;
    }
    const qsizetype take = std::min(current_.body.size() - bodyHave_, input.size());
    if (take > 0) {
        std::memcpy(current_.body.data() + bodyHave_, input.data(), size_t(take));
        bodyHave_ += take;
        input = input.sliced(take);
    }
    // An empty body passes at once, even with no input left.
    if (bodyHave_ < current_.body.size()) return std::nullopt;
    Packet done = std::move(current_);
    // Everything goes back to the start of a header, ready for the next packet in the same input.
    current_ = Packet();
    inBody_ = false;
    headerHave_ = 0;
    headerNeed_ = 4;
    bodyHave_ = 0;
    return done;
}

Version parseVersion(QByteArrayView body) {
    Parser in(body);
    Version v;
    v.version = in.u32();
    // Extensions are name and data pairs up to the end of the body; a name without data throws.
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
    // An empty handle is refused here, so callers always get 1 to maxHandle bytes.
    if (h.isEmpty()) malformed("empty handle");
    return h;
}

QByteArray parseData(QByteArrayView body) {
    Parser in(body);
    return in.string(maxPayload);
}

QByteArray takeData(QByteArray&& body) {
    Parser in(body);
    // The length is read and checked before body is moved away, because the parser looks into that
    // same buffer.
    const quint32 length = in.u32();
    if (length > quint64(in.remaining())) malformed("string runs past the end");
    if (length > maxPayload) malformed("string too long");
    // Dropping the front of an array nobody else holds only moves its start: no copy.
    QByteArray data = std::move(body);
    data.remove(0, 4);
    data.truncate(qsizetype(length));
    return data;
}

std::vector<SftpName> parseNames(QByteArrayView body) {
    Parser in(body);
    const quint32 count = in.u32();
    // Checked before reserve(), so a false count cannot ask for much memory: 100 bytes left allow
    // at most 8 names of 12 bytes.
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
