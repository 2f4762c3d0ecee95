#include "agent/relay_vouch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <nlohmann/json.hpp>

#include "ostrel_core/relay_contract.h"

namespace ostrel::agent {

namespace {

using Clock = std::chrono::steady_clock;

// Everything the relay could say in answer to a confirmation fits in far less.
constexpr std::size_t kMaxAnswer = 16 * 1024;

bool isIpLiteral(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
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
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found) != 0) return -1;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    for (const addrinfo* at = found; at; at = at->ai_next) {
        Fd fd(::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol));
        if (fd.get() < 0) continue;
        if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) continue;
            pollfd wait{fd.get(), POLLOUT, 0};
            if (::poll(&wait, 1, remainingMs(deadline)) != 1) continue;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) continue;
        }
        return fd.release();
    }
    return -1;
}

// Waits until `ssl` can go on after a WANT_READ/WANT_WRITE; false at the deadline.
bool waitFor(SSL* ssl, int result, Clock::time_point deadline) {
    const int error = SSL_get_error(ssl, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    else return false;
    pollfd wait{SSL_get_fd(ssl), events, 0};
    return ::poll(&wait, 1, remainingMs(deadline)) == 1;
}

// Roots: OpenSSL's default places, then the bundles of the common distributions (a static
// OpenSSL looks where the build machine keeps them), then the configured file.
bool loadRoots(SSL_CTX* context, const std::string& caFile) {
    SSL_CTX_set_default_verify_paths(context);
    for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                               "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"})
        if (::access(bundle, R_OK) == 0) SSL_CTX_load_verify_locations(context, bundle, nullptr);
    ERR_clear_error();
    return caFile.empty() || SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) == 1;
}

std::optional<int> statusOf(const std::string& answer) {
    // "HTTP/1.1 204 No Content"
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12 || answer[8] != ' ') return std::nullopt;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (answer[i] < '0' || answer[i] > '9') return std::nullopt;
        status = status * 10 + (answer[i] - '0');
    }
    return status;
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
    for (const char c : path)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
    out.path = path;
    return out;
}

std::optional<int> httpsPostJson(const HttpsUrl& url, const std::string& path, const std::string& body,
                                 const std::string& caFile, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return std::nullopt;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (!loadRoots(context.get(), caFile)) return std::nullopt;

    Fd fd(connectTcp(url, deadline));
    if (fd.get() < 0) return std::nullopt;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1) return std::nullopt;
    if (isIpLiteral(url.host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), url.host.c_str()) != 1) return std::nullopt;
    } else if (SSL_set1_host(ssl.get(), url.host.c_str()) != 1 ||
               SSL_set_tlsext_host_name(ssl.get(), url.host.c_str()) != 1) {
        return std::nullopt;
    }
    for (int result; (result = SSL_connect(ssl.get())) != 1;)
        if (!waitFor(ssl.get(), result, deadline)) return std::nullopt;

    const bool defaultPort = url.port == "443";
    const std::string hostHeader = (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) +
                                   (defaultPort ? "" : ":" + url.port);
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + hostHeader +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        const int result = SSL_write(ssl.get(), request.data() + sent, static_cast<int>(request.size() - sent));
        if (result > 0) sent += static_cast<std::size_t>(result);
        else if (!waitFor(ssl.get(), result, deadline)) return std::nullopt;
    }
    // Only the status line matters: read until it is complete.
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n") == std::string::npos && answer.size() < kMaxAnswer) {
        const int result = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (result > 0) answer.append(buffer, static_cast<std::size_t>(result));
        else if (!waitFor(ssl.get(), result, deadline)) break;
    }
    return statusOf(answer);
}

bool vouchForBrowser(const AgentConfig& config, std::string_view confirmation) {
    const std::size_t dot = confirmation.find('.');
    if (dot == std::string_view::npos) return false;
    const auto url = parseHttpsUrl(config.relayUrl);
    if (!url) return false;
    const std::string box(confirmation.substr(0, dot));
    const std::string body = nlohmann::json{{"code", std::string(confirmation.substr(dot + 1))}}.dump();
    const auto status = httpsPostJson(*url, url->path + relay::webConfirmPath(box), body, config.relayCaFile,
                                      std::chrono::seconds(10));
    return status && (*status == 200 || *status == 204);
}

}  // namespace ostrel::agent
