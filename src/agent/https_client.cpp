/*
 * Speaks just enough HTTP/1.x over OpenSSL to send one request per connection and read its answer.
 * A TlsStream owns the context, socket and session and carries the deadline; an AnswerReader on
 * top of it buffers bytes read ahead, so that head and body can be cut apart wherever the network
 * split them. parseHead turns the head into a status and a framing, and the framing decides
 * whether pass, passChunked or passToEnd hands the body to the sink. The order is fixed: open must
 * succeed before writeAll or read, and the head must be taken from the reader before the body.
 * Failures travel upwards as short texts, from the stream to the reader to HttpsAnswer.
 */
#include "agent/https_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

namespace ostrel::agent {

namespace {

using Clock = std::chrono::steady_clock;

// The status line and headers of any answer we take fit in this; the same bounds a chunk's
// size line and the trailers.
constexpr std::size_t kMaxHead = 16 * 1024;
// Counts the closing CRLF as well, since fillUntil measures up to the end of its delimiter.
constexpr std::size_t kMaxChunkLine = 1024;

// Sixteen bytes hold either address form; the parsed bytes are thrown away and only the success of
// the parse counts.
bool isIpLiteral(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Time left in the form poll() takes. Past the deadline it gives 0, which makes poll() return at
// once; a negative number would make it wait forever. The cap of 1 << 30 ms keeps the cast to int
// in range for very long limits.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7f are where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips spaces and tabs only, the blanks HTTP allows around a header value. The result points
// into `text`, so it must not outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Sole owner of a descriptor, with -1 meaning none. Copying is deleted because two owners would
// close the same number twice, and the second close could hit an unrelated descriptor opened in
// between.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Hands the descriptor over without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A TCP connection to the first address of `host` that answers before the deadline; the
// socket stays non-blocking.
int connectTcp(const HttpsUrl& url, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is already a number, so no service name lookup is wanted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found) != 0) return -1;
    // Frees the address list on either way out of the loop below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (const addrinfo* at = found; at; at = at->ai_next) {
        // Lives for one round of the loop: each `continue` below closes this socket before the
        // next address is tried.
        Fd fd(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol));
        if (fd.get() < 0) continue;
        if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) != 0) {
            // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on in
            // the background and ends when the socket turns writable.
            if (errno != EINPROGRESS) continue;
            pollfd wait{fd.get(), POLLOUT, 0};
            if (::poll(&wait, 1, remainingMs(deadline)) != 1) continue;
            // A refused connection makes the socket writable too, so only SO_ERROR tells success
            // from failure.
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) continue;
        }
        return fd.release();
    }
    return -1;
}

// Roots: OpenSSL's default places, then the bundles of the common distributions (a static
// OpenSSL looks where the build machine keeps them), then the configured file.
bool loadRoots(SSL_CTX* context, const std::string& caFile) {
    // The results of the default places and of the bundles are ignored, since a system usually has
    // just some of them. Only a configured file that cannot be loaded makes this fail.
    SSL_CTX_set_default_verify_paths(context);
    for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                               "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"})
        if (::access(bundle, R_OK) == 0) SSL_CTX_load_verify_locations(context, bundle, nullptr);
    // Failed loads leave entries in OpenSSL's per-thread error queue, which SSL_get_error also
    // looks at; left there, they could make a later, harmless result look like a failure.
    ERR_clear_error();
    return caFile.empty() || SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) == 1;
}

// The authority as the Host header and the messages show it. An IPv6 host gets its brackets back
// and the default port is dropped: host "::1" with port "8443" gives "[::1]:8443", "example.com"
// with "443" gives "example.com".
std::string hostPort(const HttpsUrl& url) {
    return (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) +
           (url.port == "443" ? "" : ":" + url.port);
}

// One TLS connection with a deadline for everything done on it.
class TlsStream {
public:
    explicit TlsStream(Clock::time_point deadline) : deadline_(deadline) {}

    // False with error() set when no checked connection came about.
    bool open(const HttpsUrl& url, const std::string& caFile) {
        context_.reset(SSL_CTX_new(TLS_client_method()));
        if (!context_) return fail("TLS is not available");
        SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
        // With SSL_VERIFY_PEER a client handshake fails when the chain or the name does not check
        // out, so SSL_connect below cannot return 1 for such a server.
        SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
        if (!loadRoots(context_.get(), caFile)) return fail("cannot read the certificate file " + caFile);
        fd_.reset(connectTcp(url, deadline_));
        if (fd_.get() < 0) return fail("cannot connect to " + hostPort(url));
        ssl_.reset(SSL_new(context_.get()));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.get()) != 1) return fail("TLS is not available");
        // An address is matched against the IP entries of the certificate, a name against its DNS
        // entries. Server name indication is sent for names only, because the TLS extension does
        // not allow literal addresses.
        if (isIpLiteral(url.host)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), url.host.c_str()) != 1)
                return fail("TLS is not available");
        } else if (SSL_set1_host(ssl_.get(), url.host.c_str()) != 1 ||
                   SSL_set_tlsext_host_name(ssl_.get(), url.host.c_str()) != 1) {
            return fail("TLS is not available");
        }
        // On a non-blocking socket the handshake takes several calls: each time SSL_connect wants
        // to read or write, wait() blocks until the socket is ready and the call is repeated.
        for (int result; (result = SSL_connect(ssl_.get())) != 1;) {
            if (wait(result)) continue;
            // Asked first, so that a rejected certificate is reported with its reason and not as a
            // general connection failure.
            const long verify = SSL_get_verify_result(ssl_.get());
            if (verify != X509_V_OK)
                return fail("the certificate of " + hostPort(url) + " is not trusted (" +
                            X509_verify_cert_error_string(verify) + ")");
            // wait() has already set a text if the deadline passed; that one is kept.
            if (error_.empty()) error_ = "no secure connection to " + hostPort(url);
            return false;
        }
        return true;
    }

    bool writeAll(std::string_view data) {
        for (std::size_t sent = 0; sent < data.size();) {
            // SSL_get_error, called in wait(), judges by the error queue as well as by the result,
            // so the queue must be empty before the operation.
            ERR_clear_error();
            // Pieces of at most 1 MiB keep the length within int. After a WANT result `sent` has
            // not moved, so the retry passes the same pointer and length, as OpenSSL demands of a
            // repeated SSL_write.
            const int result = SSL_write(ssl_.get(), data.data() + sent,
                                         static_cast<int>(std::min<std::size_t>(data.size() - sent, 1 << 20)));
            if (result > 0) sent += static_cast<std::size_t>(result);
            else if (!wait(result)) return fail(error_.empty() ? "the connection broke" : error_);
        }
        return true;
    }

    // Bytes read (> 0), 0 at the server's orderly end of TLS, -1 with error() set.
    int read(char* buffer, int size) {
        for (;;) {
            ERR_clear_error();
            const int result = SSL_read(ssl_.get(), buffer, size);
            if (result > 0) return result;
            // Must come before wait(), which would treat the orderly end like any other failure.
            // passToEnd relies on the difference: 0 completes a body without a declared length, -1
            // spoils it.
            if (SSL_get_error(ssl_.get(), result) == SSL_ERROR_ZERO_RETURN) return 0;
            if (!wait(result)) {
                // An end without TLS's own close could be anyone cutting the line.
                if (error_.empty()) error_ = "the connection was cut off";
                return -1;
            }
        }
    }

    const std::string& error() const { return error_; }

private:
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }

    // Waits until the connection can go on after a WANT_READ/WANT_WRITE; false at the deadline
    // (error() says so) or for any other result.
    bool wait(int result) {
        // Has to be the first OpenSSL call after the operation that gave `result`, on the same
        // thread, or it would describe something else.
        const int error = SSL_get_error(ssl_.get(), result);
        short events = 0;
        // The direction comes from OpenSSL and not from the caller, since a TLS read may need to
        // write first and the other way round. For other errors no text is set, which lets each
        // caller supply its own.
        if (error == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        else return false;
        pollfd ready{fd_.get(), events, 0};
        for (;;) {
            // The remaining time is worked out anew on each round, so signals that interrupt
            // poll() cannot stretch the deadline.
            const int n = ::poll(&ready, 1, remainingMs(deadline_));
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return fail("no answer in time");
        }
    }

    Clock::time_point deadline_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    Fd fd_;
    // Declared after fd_ and context_, so it is destroyed before them: the session goes while its
    // socket is still open. SSL_set_fd does not take the socket over, so fd_ alone closes it.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
    std::string error_;
};

// The answer read from a stream: bytes read ahead are kept for the next step.
class AnswerReader {
public:
    explicit AnswerReader(TlsStream& stream) : stream_(stream) {}

    // Reads until `delimiter` is in the unread bytes or `max` of them are there. The position
    // after the delimiter, or npos (with error() set).
    std::size_t fillUntil(std::string_view delimiter, std::size_t max) {
        // Both tests use `max` inclusively: a delimiter that ends exactly at `max` is accepted.
        // One that ends beyond it implies more than `max` unread bytes, so the second test refuses
        // it instead of reading on.
        for (;;) {
            const std::size_t at = pending_.find(delimiter);
            if (at != std::string::npos && at + delimiter.size() <= max) return at + delimiter.size();
            if (pending_.size() >= max) return fail("malformed answer from the server");
            if (more() <= 0) return fail(error_.empty() ? "malformed answer from the server" : error_);
        }
    }

    // Takes `count` unread bytes.
    std::string take(std::size_t count) {
        // Takes fewer bytes if fewer are pending, so callers first let fillUntil confirm the
        // count.
        std::string out = pending_.substr(0, count);
        pending_.erase(0, count);
        return out;
    }

    // Passes exactly `count` bytes on (some may be unread already).
    bool pass(std::size_t count, const BodySink& sink) {
        // With a count of 0 nothing is read and the sink is not called, so an empty body succeeds
        // at once.
        while (count > 0) {
            if (pending_.empty() && more() <= 0) {
                if (error_.empty()) error_ = "the download was cut off";
                return false;
            }
            const std::size_t piece = std::min(count, pending_.size());
            // A sink that stops leaves error_ empty; httpsGet recognises a stopped download by
            // that.
            if (!sink(std::string_view(pending_).substr(0, piece))) return false;
            pending_.erase(0, piece);
            count -= piece;
        }
        return true;
    }

    // Passes everything up to the orderly end of the connection, at most `max` bytes.
    bool passToEnd(std::size_t max, const BodySink& sink) {
        std::size_t total = 0;
        for (;;) {
            // Counted before the bytes are passed on, so the sink gets no piece that would take
            // the total over `max`. The first round covers body bytes that arrived together with
            // the head.
            total += pending_.size();
            if (total > max) {
                error_ = "the answer is larger than " + sizeText(max);
                return false;
            }
            if (!pending_.empty() && !sink(pending_)) return false;
            pending_.clear();
            const int n = more();
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }

    const std::string& error() const { return error_; }
    void setError(std::string text) { error_ = std::move(text); }

private:
    std::size_t fail(std::string text) {
        error_ = std::move(text);
        return std::string::npos;
    }

    // Appends whatever one read yields and returns its result: over 0 for new bytes, 0 for the
    // orderly end, negative for a failure, whose text is copied from the stream. At 0 error_ is
    // left alone, because only the caller knows whether an end is acceptable here.
    int more() {
        char buffer[16 * 1024];
        const int n = stream_.read(buffer, sizeof buffer);
        if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) error_ = stream_.error();
        return n;
    }

    // Held by reference: the stream must outlive the reader.
    TlsStream& stream_;
    // Bytes received but not yet consumed; its front is the current position in the answer.
    std::string pending_;
    std::string error_;
};

// What parseHead learns. A missing contentLength differs from a length of 0: with neither a length
// nor chunked set, httpsGet reads to the end of the connection.
struct Head {
    int status = 0;
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
};

// The status line and headers, strictly: anything that could be read two ways is refused.
std::optional<Head> parseHead(std::string_view text, std::string& error) {
    // Returns nullopt_t, so that each refusal below can set the text and leave in one statement.
    const auto malformed = [&error] {
        error = "malformed answer from the server";
        return std::nullopt;
    };
    // "HTTP/1.1 200 OK"
    std::size_t end = text.find("\r\n");
    const std::string_view statusLine = text.substr(0, end);
    // The version takes 9 characters with its space and the status 3, so 12 is the shortest line
    // taken, one without a reason phrase. A 13th character must be a space, which refuses
    // "HTTP/1.1 2000".
    if (statusLine.size() < 12 || (statusLine.substr(0, 9) != "HTTP/1.1 " && statusLine.substr(0, 9) != "HTTP/1.0 ") ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return malformed();
    Head head;
    for (std::size_t i = 9; i < 12; ++i) {
        if (statusLine[i] < '0' || statusLine[i] > '9') return malformed();
        head.status = head.status * 10 + (statusLine[i] - '0');
    }
    // Interim 1xx answers are refused, not skipped: the requests here do not ask for one, and the
    // code expects a single head.
    if (head.status < 200) return malformed();
    // Relies on the callers passing text that includes the CRLF of the status line. httpsPostJson
    // passes just that line, so the loop below then has nothing to do.
    text.remove_prefix(end + 2);
    while (!text.empty()) {
        end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        if (line.empty()) break;
        // A leading blank would be the old folded form of a header, continuing the line before it;
        // it is refused along with lines that have no name or no colon.
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t')
            return malformed();
        const std::string name = lower(line.substr(0, colon));
        // A blank before the colon, as in "Content-Length : 5", is read differently by different
        // parsers.
        if (name.find_first_of(" \t") != std::string::npos) return malformed();
        const std::string value = lower(trim(line.substr(colon + 1)));
        if (name == "content-length") {
            // Eighteen digits always fit in 64 bits, so stoull cannot throw. Signs, blanks inside
            // and lists such as "5, 5" fail the digit test.
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return malformed();
            const std::uint64_t length = std::stoull(value);
            // A repeated length is tolerated only if it says the same: 5 and 5 pass, 5 and 6 leave
            // the end of the body in doubt.
            if (head.contentLength && *head.contentLength != length) return malformed();
            head.contentLength = length;
        } else if (name == "transfer-encoding") {
            // The value was lowercased, so "Chunked" passes as well. A list such as "gzip,
            // chunked" or a second such header is refused, and the quoted value is cut to 40
            // characters to keep the message short.
            if (value != "chunked" || head.chunked) {
                error = "the server sent an encoding the agent does not take (" + value.substr(0, 40) + ")";
                return std::nullopt;
            }
            head.chunked = true;
        } else if (name == "content-encoding" && value != "identity") {
            error = "the server sent an encoding the agent does not take (" + value.substr(0, 40) + ")";
            return std::nullopt;
        }
    }
    // Two framings at once could put the end of the body in two places.
    if (head.chunked && head.contentLength) return malformed();
    return head;
}

// A chunked body (RFC 9112 §7.1) of at most `max` bytes, trailers skipped.
bool passChunked(AnswerReader& reader, std::size_t max, const BodySink& sink) {
    // Stays at or below `max` throughout, so `max - total` below cannot wrap.
    std::size_t total = 0;
    for (;;) {
        const std::size_t lineEnd = reader.fillUntil("\r\n", kMaxChunkLine);
        if (lineEnd == std::string::npos) return false;
        // What follows a ";" is a chunk extension and is dropped: "1a;x=y" leaves "1a", a chunk of
        // 26 bytes. lineEnd includes the CRLF and so is at least 2.
        const std::string line = reader.take(lineEnd - 2);
        reader.take(2);
        const std::string sizeLine(trim(std::string_view(line).substr(0, line.find(';'))));
        // Fifteen hex digits are 60 bits at most, so stoull cannot throw.
        if (sizeLine.empty() || sizeLine.size() > 15 ||
            sizeLine.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            reader.setError("malformed answer from the server");
            return false;
        }
        const std::size_t size = std::stoull(sizeLine, nullptr, 16);
        if (size == 0) break;
        // Written as a subtraction because total + size could overflow. With `max` 1000 and 900
        // bytes passed, a chunk of 200 is refused since 200 > 100, before any of it reaches the
        // sink.
        if (size > max - total) {
            reader.setError("the answer is larger than " + sizeText(max));
            return false;
        }
        total += size;
        if (!reader.pass(size, sink)) return false;
        // With a limit of 2 this succeeds only if the very next two bytes are the CRLF that closes
        // the chunk; data running past the stated size fails here.
        const std::size_t crlf = reader.fillUntil("\r\n", 2);
        if (crlf != 2) {
            reader.setError("malformed answer from the server");
            return false;
        }
        reader.take(2);
    }
    // Trailers, up to the empty line.
    for (std::size_t trailers = 0;;) {
        // The limit shrinks by each line taken, so the trailers together stay within kMaxHead
        // however many there are.
        const std::size_t lineEnd = reader.fillUntil("\r\n", kMaxHead - trailers);
        if (lineEnd == std::string::npos) return false;
        trailers += lineEnd;
        if (reader.take(lineEnd) == "\r\n") return true;
    }
}

}  // namespace

std::optional<HttpsUrl> parseHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    if (authority.empty() || authority.find_first_of("@?#") != std::string_view::npos ||
        path.find_first_of("?# ") != std::string_view::npos)
        return std::nullopt;
    HttpsUrl out;
    // Brackets are the only way to write an IPv6 host. Without them the first colon starts the
    // port, so "::1" leaves an empty host and a port of ":1", which the digit test refuses.
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = authority.substr(1, close - 1);
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':') return std::nullopt;
    } else {
        const std::size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        authority = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    // Here `authority` is either empty or begins with the colon. "host:" is refused for its empty
    // port, and the limit of 5 digits keeps stoi from overflowing before the range is tested.
    if (!authority.empty()) {
        out.port = authority.substr(1);
        if (out.port.empty() || out.port.size() > 5 || out.port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(out.port) < 1 || std::stoi(out.port) > 65535)
            return std::nullopt;
    }
    if (out.host.empty()) return std::nullopt;
    for (const char c : out.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\\') return std::nullopt;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Blanks, control characters and bytes outside ASCII cannot stand in a request line as they
    // are; they would have to arrive percent-encoded.
    for (const char c : path)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
    out.path = path;
    return out;
}

// `path` goes into the request line as given and url.path is not consulted, so a caller with a
// base path must join the two first. The result is the status whatever it is, a 404 or 500
// included; nullopt covers failures to connect, send or parse.
std::optional<int> httpsPostJson(const HttpsUrl& url, const std::string& path, const std::string& body,
                                 const std::string& caFile, std::chrono::milliseconds limit) {
    TlsStream stream(Clock::now() + limit);
    if (!stream.open(url, caFile)) return std::nullopt;
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + hostPort(url) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (!stream.writeAll(request)) return std::nullopt;
    // Only the status matters.
    AnswerReader reader(stream);
    // Stops at the end of the status line, so headers and body are neither waited for nor checked.
    const std::size_t lineEnd = reader.fillUntil("\r\n", kMaxHead);
    if (lineEnd == std::string::npos) return std::nullopt;
    std::string error;
    const auto head = parseHead(reader.take(lineEnd), error);
    return head ? std::optional<int>(head->status) : std::nullopt;
}

HttpsAnswer httpsGet(const HttpsUrl& url, const std::string& path, const std::string& caFile,
                     std::chrono::milliseconds limit, std::size_t maxBytes, const BodySink& sink) {
    HttpsAnswer answer;
    TlsStream stream(Clock::now() + limit);
    if (!stream.open(url, caFile)) {
        answer.error = stream.error();
        return answer;
    }
    // No Accept-Encoding: the body is wanted byte for byte as stored.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + hostPort(url) +
                                "\r\nUser-Agent: ostrel-ssh\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (!stream.writeAll(request)) {
        answer.error = stream.error();
        return answer;
    }
    AnswerReader reader(stream);
    const std::size_t headEnd = reader.fillUntil("\r\n\r\n", kMaxHead);
    if (headEnd == std::string::npos) {
        answer.error = reader.error();
        return answer;
    }
    const auto head = parseHead(reader.take(headEnd), answer.error);
    if (!head) return answer;
    // The body is left unread; `error` stays empty, because an answer did come.
    if (head->status != 200) {
        answer.status = head->status;
        return answer;
    }
    const BodySink keep = [&answer](std::string_view piece) {
        answer.body.append(piece);
        return true;
    };
    // Both sides are const BodySink objects, so this binds to one of them without a copy. With a
    // caller's sink, answer.body stays empty.
    const BodySink& to = sink ? sink : keep;
    bool complete = false;
    if (head->contentLength) {
        // An announced length over the limit is refused before any of the body is passed on, and
        // while still 64 bits wide, before the cast to size_t.
        if (*head->contentLength > maxBytes) reader.setError("the answer is larger than " + sizeText(maxBytes));
        else complete = reader.pass(static_cast<std::size_t>(*head->contentLength), to);
    } else if (head->chunked) {
        complete = passChunked(reader, maxBytes, to);
    } else {
        complete = reader.passToEnd(maxBytes, to);
    }
    if (!complete) {
        // No partial body is returned, and status stays 0. A caller's sink may already have taken
        // some pieces, so what it stored counts only once the status is 200.
        answer.body.clear();
        answer.error = reader.error().empty() ? "the download was stopped" : reader.error();
        return answer;
    }
    answer.status = 200;
    return answer;
}

// Uses a larger unit only when it divides evenly, so the text is exact: 2048 gives "2 KiB", 1536
// gives "1536 bytes", and 0 gives "0 bytes".
std::string sizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace ostrel::agent
