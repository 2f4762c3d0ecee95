#pragma once

// The SHA256SUMS file published beside the agent's builds (as `sha256sum` writes it), and the
// sums of local files to compare with it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::agent {

// File name → lower-case hexadecimal sum. Every line must be 64 hexadecimal digits, two
// spaces (or a space and "*"), and a plain file name; anything else, or one name with two
// sums, makes the whole file malformed (nullopt).
std::optional<std::map<std::string, std::string>> parseSha256Sums(std::string_view text);

// Lower-case hexadecimal SHA-256 of a file's contents; nullopt when it cannot be read.
std::optional<std::string> sha256OfFile(const std::string& path);

// SHA-256 over data given piece by piece.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void add(std::string_view data);
    std::string hex();  // ends the stream

private:
    void* context_;
};

}  // namespace ostrel::agent
