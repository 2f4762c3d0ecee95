// The bytes of requests and replies, and the bounds on what a server may send.

#include <gtest/gtest.h>

#include <QtEndian>

#include "core/files/sftp_wire.h"

using namespace ostrel;
using namespace ostrel::sftpwire;

namespace {

QByteArray be32(quint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray str(const QByteArray& s) { return be32(quint32(s.size())) + s; }

// The length counts the type byte, the four id bytes and the body, but not its own four bytes.
// With str("abc") as the body, 7 bytes, the field says 12 and the whole packet takes 16.
QByteArray packet(quint8 type, quint32 id, const QByteArray& body) {
    return be32(quint32(body.size() + 5)) + char(type) + be32(id) + body;
}

}  // namespace

TEST(SftpWire, RequestsAreFramedWithLengthTypeAndId) {
    Builder b(sftpwire::stat);
    b.string("/x");
    // 11 is one byte of type, four of id and six for the string: its four-byte length and "/x".
    EXPECT_EQ(b.finish(7), be32(11) + char(sftpwire::stat) + be32(7) + str("/x"));

    Builder open(sftpwire::open);
    open.string("f").u32(0x1a).attrs(SftpAttrs{.size = 5, .permissions = 0640, .atime = 1, .mtime = 2});
    // The length adds type and id (5), the string "f" (5), the open flags (4), the attribute mask
    // (4), the size (8), the permissions (4) and the two times (8), 38 in all. Fields that are set
    // follow the mask in that order, and the size is 64 bits wide, hence seven zero bytes before
    // the 5.
    EXPECT_EQ(open.finish(1), be32(5 + 5 + 4 + 4 + 8 + 4 + 8) + char(sftpwire::open) + be32(1) + str("f") +
                                  be32(0x1a) + be32(attrSize | attrPermissions | attrAcModTime) +
                                  QByteArray(7, '\0') + char(5) + be32(0640) + be32(1) + be32(2));

    Builder init(sftpwire::init);
    // The init packet has no request id: the version stands in its place, so the length is 5.
    EXPECT_EQ(init.finishInit(3), be32(5) + char(sftpwire::init) + be32(3));
}

TEST(SftpWire, SplitterJoinsPiecesAndCutsPackets) {
    const QByteArray two = packet(data, 1, str("abc")) + packet(status, 2, be32(1));
    Splitter splitter;
    // One byte at a time.
    std::vector<Packet> packets;
    for (char c : two) {
        // The splitter moves the view past what it takes. An empty view after each byte shows that
        // unfinished packets are kept inside the splitter and not left for the caller to offer
        // again.
        QByteArrayView piece(&c, 1);
        while (auto p = splitter.next(piece)) packets.push_back(*p);
        EXPECT_TRUE(piece.isEmpty());
    }
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, data);
    EXPECT_EQ(packets[0].id, 1u);
    EXPECT_EQ(parseData(packets[0].body), QByteArray("abc"));
    // Both ways of reading a data body must agree; takeData is handed a copy of its own.
    EXPECT_EQ(takeData(QByteArray(packets[0].body)), QByteArray("abc"));
    EXPECT_EQ(parseStatus(packets[1].body).code, 1u);
    EXPECT_EQ(splitter.buffered(), 0);

    // All at once: one packet per call, the rest left in the input.
    QByteArrayView all(two);
    Splitter whole;
    ASSERT_TRUE(whole.next(all));
    // What is left must be exactly the second packet, 13 bytes, so the first call neither reads
    // ahead nor stops short.
    EXPECT_EQ(all.size(), packet(status, 2, be32(1)).size());
    ASSERT_TRUE(whole.next(all));
    EXPECT_TRUE(all.isEmpty());
    EXPECT_FALSE(whole.next(all));
}

TEST(SftpWire, OverlongPacketIsRefusedFromItsHeader) {
    Splitter splitter;
    // Only the length and the type are supplied, so the error has to come from the claimed length,
    // before any of the body has arrived.
    const QByteArray overlong = be32(maxPacket + 1) + char(data);
    QByteArrayView in(overlong);
    EXPECT_THROW(splitter.next(in), SftpError);
    Splitter fits;
    // The bound is inclusive: a packet of exactly maxPacket is accepted, and its five header bytes
    // are held.
    const QByteArray longest = be32(maxPacket) + char(data);
    QByteArrayView fitting(longest);
    EXPECT_FALSE(fits.next(fitting));  // waits for the rest
    EXPECT_EQ(fits.buffered(), 5);
}

TEST(SftpWire, CountsAndLengthsAreCheckedAgainstThePacket) {
    struct Case {
        const char* name;
        std::function<void()> parse;
    };
    // These bodies claim more than they hold or go past a limit. The names count, for instance,
    // claims 2^31 - 1 entries and brings one; the handle of 257 bytes is one over its limit; the
    // cut attributes promise an eight-byte size and give four.
    const std::vector<Case> cases = {
        {"names count", [] { parseNames(be32(0x7fffffff) + str("a") + str("a") + be32(0)); }},
        {"string length", [] { parseData(be32(100) + "abc"); }},
        {"data over the cap", [] { parseData(str(QByteArray(maxPayload + 1, 'x'))); }},
        {"data taken, length", [] { takeData(QByteArray(be32(100) + "abc")); }},
        {"data taken, over the cap", [] { takeData(str(QByteArray(maxPayload + 1, 'x'))); }},
        {"handle over 256", [] { parseHandle(str(QByteArray(257, 'h'))); }},
        {"empty handle", [] { parseHandle(str({})); }},
        {"extended attrs count", [] { parseAttrs(be32(attrExtended) + be32(0x10000000)); }},
        {"attrs cut short", [] { parseAttrs(be32(attrSize) + be32(0)); }},
        {"status cut short", [] { parseStatus("\0\0"); }},
        {"version cut short", [] { parseVersion(be32(3) + be32(5) + "ab"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.parse(), SftpError);
    }
}

TEST(SftpWire, NamesAndVersionExtensions) {
    // An entry is a file name, a long name and attributes. The first has size 9 and the mode of a
    // regular file; the second has a directory's mode and one extended name and value pair. Its
    // mask lacks the size bit, so its size must come out unset and not as zero.
    const QByteArray body = be32(2) + str("a") + str("-rw a") + be32(attrSize | attrPermissions) +
                            QByteArray(7, '\0') + char(9) + be32(0100644) + str("d") + str("d") +
                            be32(attrPermissions | attrExtended) + be32(040755) + be32(1) + str("k") + str("v");
    const std::vector<SftpName> names = parseNames(body);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].filename, QByteArray("a"));
    EXPECT_EQ(names[0].attrs.size, 9u);
    EXPECT_TRUE(names[0].attrs.isRegular());
    EXPECT_TRUE(names[1].attrs.isDir());
    EXPECT_FALSE(names[1].attrs.size);

    // After the version number, extensions follow as pairs of name and value strings with no count
    // before them, so parsing goes on to the end of the body.
    const Version v = parseVersion(be32(3) + str("posix-rename@openssh.com") + str("1"));
    EXPECT_EQ(v.version, 3u);
    ASSERT_EQ(v.extensions.size(), 1u);
    EXPECT_EQ(v.extensions[0].first, QByteArray("posix-rename@openssh.com"));
}
