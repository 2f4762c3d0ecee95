/*
 * Reads checksum lists into a map from name to sum and computes SHA-256 sums through OpenSSL's EVP
 * calls. parseSha256Sums takes the text line by line and gives up at the first line that breaks
 * the format, so a caller gets the complete map or nullopt. sha256OfFile feeds a file to
 * Sha256Stream in blocks. A stream takes its data through add and is finished by one call of hex.
 */
#include "agent/sha256_sums.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "ostrel_core/bytes.h"

namespace ostrel::agent {

namespace {

constexpr std::size_t kMaxLines = 256;
constexpr std::size_t kMaxName = 255;

bool plainName(std::string_view name) {
    // Spaces, control characters and bytes from 0x7f up are refused below, so a carriage return
    // before the line feed makes a line malformed.
    if (name.empty() || name.size() > kMaxName || name == "." || name == "..") return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f || c == '/' || c == '\\')
            return false;
    return true;
}

EVP_MD_CTX* md(void* context) {
    return static_cast<EVP_MD_CTX*>(context);
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseSha256Sums(std::string_view text) {
    std::map<std::string, std::string> sums;
    std::size_t lines = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // 67 is 64 digits, 2 separator characters and at least 1 character of name, which also
        // keeps the fixed substr positions below in range. A blank line fails here; a line feed at
        // the very end starts no further line.
        if (++lines > kMaxLines || line.size() < 67) return std::nullopt;
        std::string sum(line.substr(0, 64));
        for (char& c : sum) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (line.substr(64, 2) != "  " && line.substr(64, 2) != " *") return std::nullopt;
        const std::string name(line.substr(66));
        if (!plainName(name)) return std::nullopt;
        const auto [at, added] = sums.emplace(name, sum);
        // A name may come twice with the same sum. The digits are lower-cased by now, so their
        // case makes no conflict.
        if (!added && at->second != sum) return std::nullopt;
    }
    if (sums.empty()) return std::nullopt;
    return sums;
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(md(context_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(md(context_));
}

void Sha256Stream::add(std::string_view data) {
    if (EVP_DigestUpdate(md(context_), data.data(), data.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256Stream::hex() {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    if (EVP_DigestFinal_ex(md(context_), digest.data(), &size) != 1) throw std::runtime_error("SHA-256 failed");
    digest.resize(size);
    return hexEncode(digest);
}

std::optional<std::string> sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    Sha256Stream stream;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A directory can be opened read-only, but reading it fails and ends here.
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        stream.add(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return stream.hex();
}

}  // namespace ostrel::agent
