/*
 * Turns the text of a PuTTY private key file into an SSH key pair. readPpk only splits the text
 * into headers and two decoded blobs; parsePpk then derives keys from the passphrase, decrypts the
 * private blob and checks the MAC over the plaintext before ppkKeyParts picks the key numbers out.
 * Version 2 files derive with SHA-1, encrypted version 3 files with Argon2, whose parameters come
 * from the file and are bounded first. Malformed content ends in KeyFormatError through
 * formatError, while a failing OpenSSL call ends in std::runtime_error.
 */
#include "core/import/ppk.h"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <charconv>
#include <memory>
#include <vector>

#include "core/keys/key_errors.h"

namespace ostrel {

namespace {

[[noreturn]] void formatError(const QString& detail) {
    throw KeyFormatError(detail);
}

// The locale has no say here, and the bytes of a multi-byte UTF-8 character never count as blanks.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Drops the "\r" that splitting at "\n" leaves on a CRLF file. The result is a view into the
// caller's text, as with trimmed(), so that text must outlive it.
std::string_view trimmedEnd(std::string_view text) {
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint64_t> number(std::string_view text) {
    // from_chars alone would accept "12x" as 12 and stop there. Checking the digits first also
    // turns away empty text and signs; what is left to fail below is a number too large for 64
    // bits.
    if (!allDigits(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Two digits make one byte, the high one first: "1f" gives 1 * 16 + 15 = 31. Both cases of letter
// are accepted. Empty text gives empty bytes, not nullopt, so a caller that needs content must
// check the size itself.
std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return out;
}

// Hashes a followed by b as one message, without joining them in a buffer that would hold the
// passphrase once more.
Bytes sha1(ByteView a, ByteView b = {}) {
    Bytes digest(SHA_DIGEST_LENGTH);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr) != 1)
        throw std::runtime_error("SHA-1 failed");
    return digest;
}

Bytes hmac(const EVP_MD* md, ByteView key, ByteView data) {
    // An empty vector may hand out a null data pointer. An empty key therefore goes in as a real
    // address with length 0; unencrypted version 3 files depend on this, as their MAC key is
    // empty.
    static const std::uint8_t kNoKey = 0;
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!HMAC(md, key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), data.data(),
              data.size(), out.data(), &length))
        throw std::runtime_error("HMAC failed");
    // The buffer was sized for the longest digest; cut it to what was written, 20 bytes for SHA-1
    // or 32 for SHA-256, so that the comparison with the file's MAC sees equal lengths.
    out.resize(length);
    return out;
}

// AES-256-CBC, block by block, without removing any padding.
Bytes decryptCbc(ByteView key, ByteView iv, ByteView data) {
    if (data.size() % 16 != 0) formatError(QStringLiteral("encrypted data length"));
    // Only the pointers of key and iv reach OpenSSL, so callers must pass at least 32 and 16
    // bytes.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // EVP_DecryptUpdate may need room for one block more than its input; the resize at the end
    // cuts the buffer back to the bytes really written.
    Bytes out(data.size() + 16);
    int length = 0;
    int last = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out.data(), &length, data.data(),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &last) != 1) {
        // OpenSSL keeps errors in a queue per thread. Left there, they could be taken for the
        // failure of a later, unrelated call.
        ERR_clear_error();
        throw std::runtime_error("AES-CBC failed");
    }
    out.resize(static_cast<std::size_t>(length + last));
    return out;
}

// A missing header and an empty one look the same to the caller. For the Argon2 values both are
// refused, since number() rejects empty text and an empty salt is too short.
std::string header(const Ppk& ppk, const char* name) {
    auto it = ppk.headers.find(name);
    return it == ppk.headers.end() ? std::string() : it->second;
}

// The memory is in KiB. The fields are 32 bits wide as argon2_hash takes them; argon2Params checks
// the file's 64-bit numbers against the limits before narrowing them.
struct Argon2Params {
    argon2_type type = Argon2_id;
    std::uint32_t memory = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    Bytes salt;
};

// The file's Argon2 parameters, bounded before any work is done.
Argon2Params argon2Params(const Ppk& ppk) {
    Argon2Params params;
    const std::string kdf = header(ppk, "Key-Derivation");
    if (kdf == "Argon2id")
        params.type = Argon2_id;
    else if (kdf == "Argon2i")
        params.type = Argon2_i;
    else if (kdf == "Argon2d")
        params.type = Argon2_d;
    else
        formatError(QStringLiteral("key derivation ") + shownValue(kdf));

    const std::string memory = header(ppk, "Argon2-Memory");
    const std::string passes = header(ppk, "Argon2-Passes");
    const std::string parallelism = header(ppk, "Argon2-Parallelism");
    const auto m = number(memory);
    const auto t = number(passes);
    const auto p = number(parallelism);
    // Parallelism has to be checked before memory, whose lower bound is worked out from it: 4
    // lanes need at least 32 KiB. With *p already capped, 8 * *p cannot overflow.
    if (!p || *p < 1 || *p > kMaxArgon2Parallelism)
        formatError(QStringLiteral("Argon2 parallelism ") + shownValue(parallelism));
    if (!t || *t < 1 || *t > kMaxArgon2Passes)
        formatError(QStringLiteral("Argon2 passes ") + shownValue(passes));
    // Argon2 needs at least 8 KiB per lane.
    if (!m || *m > kMaxArgon2MemoryKiB || *m < 8 * *p)
        formatError(QStringLiteral("Argon2 memory ") + shownValue(memory) + QStringLiteral(" KiB"));
    auto salt = hexDecode(header(ppk, "Argon2-Salt"));
    if (!salt || salt->size() < ARGON2_MIN_SALT_LENGTH) formatError(QStringLiteral("Argon2 salt"));
    // These casts lose nothing: the largest value let through above is 1048576.
    params.memory = static_cast<std::uint32_t>(*m);
    params.passes = static_cast<std::uint32_t>(*t);
    params.parallelism = static_cast<std::uint32_t>(*p);
    params.salt = std::move(*salt);
    return params;
}

Bytes argon2(const Argon2Params& params, const std::string& passphrase) {
    // One run yields all the secrets of a version 3 file: 32 bytes of AES key, 16 of IV and 32 of
    // MAC key. parsePpk cuts them apart by these offsets, so the size and the offsets must change
    // together.
    Bytes out(80);
    const int result =
        argon2_hash(params.passes, params.memory, params.parallelism, passphrase.data(),
                    passphrase.size(), params.salt.data(), params.salt.size(), out.data(),
                    out.size(), nullptr, 0, params.type, ARGON2_VERSION_13);
    // Running out of memory says nothing about the file, so it is kept apart from the errors that
    // are reported as a format problem.
    if (result == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (result != ARGON2_OK)
        formatError(QStringLiteral("Argon2: ") + QString::fromUtf8(argon2_error_message(result)));
    return out;
}

}  // namespace

std::string Ppk::encryption() const {
    auto it = headers.find("Encryption");
    return it == headers.end() ? std::string("none") : it->second;
}

std::string Ppk::comment() const {
    auto it = headers.find("Comment");
    return it == headers.end() ? std::string() : it->second;
}

bool isPpk(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    // Just the prefix is compared. A file of version 1 passes here, and readPpk then refuses it
    // with a message that names the version.
    return text.starts_with("PuTTY-User-Key-File-");
}

bool isEncryptedPpk(std::string_view text) {
    return readPpk(text).encrypted();
}

Ppk readPpk(std::string_view text) {
    std::vector<std::string_view> lines;
    // Trimming the whole text first matters: an empty line after the last header would otherwise
    // be refused as a malformed line below.
    text = trimmed(text);
    while (true) {
        const std::size_t end = text.find('\n');
        // The push comes before the exit test, so there is at least one line, even for empty text,
        // and lines[0] below exists.
        lines.push_back(trimmedEnd(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }

    constexpr std::string_view kPrefix = "PuTTY-User-Key-File-";
    const std::string_view first = lines[0];
    const std::size_t colon = first.find(": ");
    // The prefix holds no ": ", so once it matches, the colon lies behind it and the subtraction
    // cannot wrap. In "PuTTY-User-Key-File-3: ssh-ed25519" the colon is at 21, the version is the
    // one character from 20, and the algorithm starts at 23. An empty algorithm is refused.
    if (!first.starts_with(kPrefix) || colon == std::string_view::npos ||
        !allDigits(first.substr(kPrefix.size(), colon - kPrefix.size())) ||
        colon + 2 >= first.size())
        formatError(QStringLiteral("not a PuTTY key"));
    const std::string_view versionText = first.substr(kPrefix.size(), colon - kPrefix.size());
    Ppk ppk;
    if (versionText == "2")
        ppk.version = 2;
    else if (versionText == "3")
        ppk.version = 3;
    else
        formatError(QStringLiteral("PPK version ") + shownValue(versionText) +
                    QStringLiteral(" (only 2 and 3)"));
    ppk.algorithm = std::string(first.substr(colon + 2));

    bool havePublic = false;
    bool havePrivate = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        std::string_view name;
        std::string_view value;
        // The first ": " separates, so a value may contain more of them: "Comment: work: laptop"
        // has the value "work: laptop".
        const std::size_t separator = line.find(": ");
        if (separator != std::string_view::npos) {
            name = line.substr(0, separator);
            value = line.substr(separator + 2);
        } else if (!line.empty() && line.back() == ':') {
            // puttygen writes "Comment: " for an empty comment; the line end lost its space.
            name = line.substr(0, line.size() - 1);
        } else {
            // Lines are counted from 1, starting at the first line that is not blank.
            formatError(QStringLiteral("line %1").arg(i + 1));
        }
        if (name == "Public-Lines" || name == "Private-Lines") {
            const auto count = number(value);
            // Lines left after this one: with 10 lines and i = 6 there are 3. This bound keeps the
            // loop below inside the vector, whatever count the file claims.
            if (!count || *count > lines.size() - 1 - i)
                formatError(QStringLiteral("damaged file"));
            std::string joined;
            for (std::size_t k = 0; k < *count; ++k) joined += lines[i + 1 + k];
            // Steps over the data lines; the loop's own ++i then moves on to the next header.
            i += static_cast<std::size_t>(*count);
            auto blob = base64Decode(joined);
            // The joined text may be the private key in base64, so it is wiped before the check
            // that can throw.
            secureWipe(joined);
            if (!blob) formatError(QStringLiteral("damaged file"));
            if (name == "Public-Lines") {
                ppk.publicBlob = std::move(*blob);
                havePublic = true;
            } else {
                // A second Private-Lines section replaces the first. The old bytes are wiped here
                // because the move assignment would release or overwrite them without doing so.
                secureWipe(ppk.privateBlob);
                ppk.privateBlob = std::move(*blob);
                havePrivate = true;
            }
        } else {
            ppk.headers[std::string(name)] = std::string(value);
        }
    }
    if (!havePublic || !havePrivate || !ppk.headers.contains("Private-MAC"))
        formatError(QStringLiteral("incomplete file"));
    return ppk;
}

SshKey parsePpk(std::string_view text, const std::optional<std::string>& passphrase) {
    const Ppk ppk = readPpk(text);
    const std::string encryption = ppk.encryption();
    if (encryption != "none" && encryption != "aes256-cbc")
        formatError(QStringLiteral("encryption ") + shownValue(encryption));
    const bool encrypted = ppk.encrypted();
    // Refused before asking for anything: a file whose key derivation cannot run.
    std::optional<Argon2Params> params;
    if (ppk.version == 3 && encrypted) params = argon2Params(ppk);
    // An empty passphrase counts as none given, so the caller is told to ask for one and not that
    // it was wrong.
    if (encrypted && (!passphrase || passphrase->empty())) throw KeyPassphraseRequired();
    // decryptCbc checks this too, but only after the key derivation; here a damaged file is
    // refused before Argon2 spends time and memory.
    if (encrypted && ppk.privateBlob.size() % 16 != 0)
        formatError(QStringLiteral("encrypted data length"));
    std::string secret = encrypted ? *passphrase : std::string();
    Bytes macKey;
    Bytes privateBlob;
    // The guards are set up while macKey and privateBlob are still empty, so that they are already
    // in place if a step below throws.
    const WipeOnExit wipeSecret(secret);
    const WipeOnExit wipeMacKey(macKey);
    const WipeOnExit wipePrivate(privateBlob);

    if (ppk.version == 2) {
        // Version 2 has a MAC key even without encryption: secret is then empty and the fixed text
        // alone is hashed. For an unencrypted version 3 file neither branch runs and macKey stays
        // empty.
        macKey = sha1(asBytes("putty-private-key-file-mac-key"), asBytes(secret));
        if (encrypted) {
            // AES-256 needs 32 bytes and SHA-1 gives 20, so two digests with different counters in
            // front are joined to 40 bytes and cut: all 20 of the first and 12 of the second are
            // used.
            Bytes key = sha1(Bytes{0, 0, 0, 0}, asBytes(secret));
            Bytes second = sha1(Bytes{0, 0, 0, 1}, asBytes(secret));
            const WipeOnExit wipeKey(key);
            const WipeOnExit wipeSecond(second);
            key.insert(key.end(), second.begin(), second.end());
            key.resize(32);
            privateBlob = decryptCbc(key, Bytes(16, 0), ppk.privateBlob);
        }
    } else if (encrypted) {
        Bytes derived = argon2(*params, secret);
        const WipeOnExit wipeDerived(derived);
        const ByteView all(derived);
        // The 80 derived bytes split as 0 to 31 for the key, 32 to 47 for the IV and 48 to 79 for
        // the MAC key.
        privateBlob = decryptCbc(all.first(32), all.subspan(32, 16), ppk.privateBlob);
        macKey.assign(all.begin() + 48, all.end());
    }
    if (!encrypted) privateBlob = ppk.privateBlob;

    Bytes macInput;
    const WipeOnExit wipeMacInput(macInput);
    // The order of these five fields belongs to the file format, and a change makes every MAC
    // fail. The private blob goes in decrypted, with its padding still on.
    appendString(macInput, asBytes(ppk.algorithm));
    appendString(macInput, asBytes(encryption));
    appendString(macInput, asBytes(ppk.comment()));
    appendString(macInput, ppk.publicBlob);
    appendString(macInput, privateBlob);
    const Bytes mac = hmac(ppk.version == 2 ? EVP_sha1() : EVP_sha256(), macKey, macInput);
    const std::optional<Bytes> expected = hexDecode(header(ppk, "Private-MAC"));
    // Decryption itself does not notice a wrong passphrase, as no padding is checked; the garbage
    // it yields shows up here. An encrypted file that was damaged is therefore reported as a wrong
    // passphrase too. Without encryption only damage remains as the cause.
    if (!expected || !constantTimeEqual(mac, *expected)) {
        if (encrypted) throw KeyWrongPassphrase();
        formatError(QStringLiteral("MAC check failed (damaged file)"));
    }

    KeyParts parts = ppkKeyParts(ppk.algorithm, ppk.publicBlob, privateBlob);
    parts.comment = ppk.comment();
    return keyPairFromParts(parts);
}

// Reads the fields in the order each key type stores them. The type named inside the public blob
// must agree with the file's first line. Bytes left over in the private blob are not looked at,
// since a decrypted blob can still end in cipher padding.
KeyParts ppkKeyParts(const std::string& algorithm, ByteView publicBlob, ByteView privateBlob) {
    WireReader pub(publicBlob);
    WireReader priv(privateBlob);
    if (pub.text() != algorithm) formatError(QStringLiteral("public key type"));
    // The reader's views point into the caller's blobs, and parsePpk wipes its private blob on
    // return, so the parts need bytes of their own.
    auto copy = [](ByteView view) { return Bytes(view.begin(), view.end()); };
    KeyParts parts;
    parts.type = algorithm;
    if (algorithm == "ssh-ed25519") {
        parts.publicKey = copy(pub.string());
        parts.secret = copy(priv.string());
        if (parts.publicKey.size() != 32 || parts.secret.size() != 32)
            formatError(QStringLiteral("ed25519 key size"));
    } else if (algorithm == "ssh-rsa") {
        parts.e = copy(pub.mpint());
        parts.n = copy(pub.mpint());
        parts.d = copy(priv.mpint());
        parts.p = copy(priv.mpint());
        parts.q = copy(priv.mpint());
        priv.mpint();  // iqmp: worked out again from p and q
    } else if (algorithm == "ecdsa-sha2-nistp256" || algorithm == "ecdsa-sha2-nistp384" ||
               algorithm == "ecdsa-sha2-nistp521") {
        parts.curve = pub.text();
        parts.publicKey = copy(pub.string());
        parts.secret = copy(priv.mpint());
    } else {
        formatError(QStringLiteral("key type ") + shownValue(algorithm));
    }
    return parts;
}

}  // namespace ostrel
