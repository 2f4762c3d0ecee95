#pragma once

// The pairing code a server with the agent prints as a QR code: an "ostrel://pair" link with
// the server's addresses, port and user, the SHA-256 of its host key, and the seed of a
// one-time login key. Also the errors of pairing.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_core/bytes.h"

namespace ostrel {

enum class PairingCodeProblem {
    notOstrel,
    unsupportedVersion,
    missingField,
    badPort,
    badId,
    corrupted
};

std::string_view pairingCodeProblemName(PairingCodeProblem problem);

// A pairing code that cannot be used. `field` names a missing parameter.
class PairingCodeError : public std::exception {
public:
    explicit PairingCodeError(PairingCodeProblem problem, std::string field = {});

    PairingCodeProblem problem() const { return problem_; }
    const std::string& field() const { return field_; }
    // "PairingCodeError(missingField: k)", or "PairingCodeError(badPort)".
    const char* what() const noexcept override { return text_.c_str(); }

private:
    PairingCodeProblem problem_;
    std::string field_;
    std::string text_;
};

// rejected: the server answered, but not "ok"; badResponse: the answer could not be read.
enum class PairingProblem { rejected, badResponse };

std::string_view pairingProblemName(PairingProblem problem);

// The server did not pair. `error` is the server's own message, when it sent one.
class PairingFailed : public std::exception {
public:
    explicit PairingFailed(PairingProblem problem, std::optional<std::string> error = {});

    PairingProblem problem() const { return problem_; }
    const std::optional<std::string>& error() const { return error_; }
    // "PairingFailed(rejected: pairing expired)", or "PairingFailed(badResponse)".
    const char* what() const noexcept override { return text_.c_str(); }

private:
    PairingProblem problem_;
    std::optional<std::string> error_;
    std::string text_;
};

// A parsed, valid pairing code. The seed is wiped when the value goes.
class PairingUrl {
public:
    // Throws PairingCodeError; the first rule that fails decides the problem.
    static PairingUrl parse(std::string_view text);

    PairingUrl(const PairingUrl&) = default;
    PairingUrl& operator=(const PairingUrl&) = default;
    ~PairingUrl() { secureWipe(pairingSeed); }

    std::string user;
    std::vector<std::string> addresses;  // in the code's order, at least one
    int port = 22;
    // "SHA256:" and the unpadded standard Base64 of the host key digest, as OpenSSH shows it.
    std::string fingerprint;
    // The 32-byte private seed of the one-time Ed25519 pairing key.
    Bytes pairingSeed;
    std::string name;

private:
    PairingUrl() = default;
};

}  // namespace ostrel
