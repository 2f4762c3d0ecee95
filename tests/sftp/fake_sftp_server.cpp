// A misbehaving SFTP server for tests, run by sshd as the forced command of a session. It
// speaks just enough of the protocol on standard input and output; argv[1] picks how it
// misbehaves:
//   short        reads of a 100,000-byte file answer at most 1,000 bytes each
//   huge-packet  answers a request with a packet that claims to be 2 GiB long
//   many-names   answers a request with a name list that claims 2^31 names
//   unknown-id   answers a request with an id nobody asked for
//   silent       never answers, not even the version handshake

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool readAll(void* buffer, size_t length) {
    auto* p = static_cast<char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::read(0, p, length);
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

void writeAll(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return;
        at += size_t(n);
    }
}

void u32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xff));
}

void str(std::string& out, const std::string& s) {
    u32(out, uint32_t(s.size()));
    out += s;
}

uint32_t getU32(const std::string& in, size_t at) {
    if (at + 4 > in.size()) return 0;
    return uint32_t(uint8_t(in[at])) << 24 | uint32_t(uint8_t(in[at + 1])) << 16 |
           uint32_t(uint8_t(in[at + 2])) << 8 | uint32_t(uint8_t(in[at + 3]));
}

uint64_t getU64(const std::string& in, size_t at) {
    return uint64_t(getU32(in, at)) << 32 | getU32(in, at + 4);
}

std::string packet(uint8_t type, uint32_t id, const std::string& body) {
    std::string out;
    u32(out, uint32_t(body.size() + 5));
    out.push_back(char(type));
    u32(out, id);
    return out + body;
}

std::string status(uint32_t id, uint32_t code) {
    std::string body;
    u32(body, code);
    str(body, "status");
    str(body, "");
    return packet(101, id, body);
}

constexpr uint64_t kShortFileSize = 100000;

char patternAt(uint64_t offset) {
    return char((offset * 7 + 13) % 251);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "short";
    for (;;) {
        uint32_t lengthBytes;
        if (!readAll(&lengthBytes, 4)) return 0;
        const uint32_t length = getU32(std::string(reinterpret_cast<char*>(&lengthBytes), 4), 0);
        if (length == 0 || length > 1 << 20) return 1;
        std::string in(length, '\0');
        if (!readAll(in.data(), length)) return 0;
        const uint8_t type = uint8_t(in[0]);
        if (mode == "silent") continue;
        if (type == 1) {  // INIT
            std::string body;
            u32(body, 3);
            std::string out;
            u32(out, uint32_t(body.size() + 1));
            out.push_back(char(2));
            writeAll(out + body);
            continue;
        }
        const uint32_t id = getU32(in, 1);
        if (mode == "huge-packet") {
            std::string out;
            u32(out, 0x7fffffff);
            out.push_back(char(103));
            u32(out, id);
            writeAll(out + std::string(64 * 1024, 'x'));
            continue;
        }
        if (mode == "many-names") {
            std::string body;
            u32(body, 0x7fffffff);
            str(body, "a");
            writeAll(packet(104, id, body));
            continue;
        }
        if (mode == "unknown-id") {
            writeAll(status(id + 1000, 0));
            continue;
        }
        switch (type) {
            case 3:  // OPEN
            {
                std::string body;
                str(body, "h");
                writeAll(packet(102, id, body));
                break;
            }
            case 4: writeAll(status(id, 0)); break;  // CLOSE
            case 5: {                                 // READ
                const uint32_t handleLength = getU32(in, 5);
                const uint64_t offset = getU64(in, 9 + handleLength);
                uint32_t want = getU32(in, 17 + handleLength);
                if (offset >= kShortFileSize) {
                    writeAll(status(id, 1));
                    break;
                }
                if (want > 1000) want = 1000;
                if (offset + want > kShortFileSize) want = uint32_t(kShortFileSize - offset);
                std::string data;
                for (uint32_t i = 0; i < want; ++i) data.push_back(patternAt(offset + i));
                std::string body;
                str(body, data);
                writeAll(packet(103, id, body));
                break;
            }
            default: writeAll(status(id, 8));
        }
    }
}
