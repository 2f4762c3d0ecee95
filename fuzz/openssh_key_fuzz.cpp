// OpenSSH private key files (openssh-key-v1), read by our own container parser: any text
// must give a key or one of the key file errors, never a crash. Encrypted containers are
// decrypted only when they ask for a single bcrypt round, so that runs stay short; the
// input also goes straight to the private section reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/import/key_parts.h"
#include "core/import/openssh_key.h"
#include "core/keys/key_errors.h"
#include "import_fuzz_support.h"

using namespace ostrel;

namespace {

void build(const KeyParts& parts) {
    const SshKey key = keyPairFromParts(parts);
    fuzz::check(key != nullptr && ssh_key_is_private(key.get()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const KeyParts parts = readOpensshPrivateSection(ByteView(data, size), false);
        build(parts);
    } catch (const KeyFormatError&) {
    }
    if (!isOpensshKeyText(text)) return 0;
    try {
        const OpensshKeyFile file = readOpensshKeyFile(text);
        fuzz::check(file.rounds <= kMaxBcryptRounds);
        if (file.encrypted() && file.rounds > 1) return 0;
        const KeyParts parts = decryptOpensshKey(file, std::string("fuzz"));
        build(parts);
    } catch (const KeyFormatError&) {
    } catch (const KeyWrongPassphrase&) {
    }
    return 0;
}
