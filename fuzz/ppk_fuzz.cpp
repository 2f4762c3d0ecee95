// PuTTY key files: any text must give a key or one of the key file errors, never a crash.
// The blobs are also fed to the key builder directly, as if their MAC had matched. No
// passphrase is given, so Argon2 never runs with what the input asks for.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/import/ppk.h"
#include "core/keys/key_errors.h"
#include "import_fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!isPpk(text)) return 0;
    try {
        const SshKey key = parsePpk(text, std::nullopt);
        fuzz::check(key != nullptr);
    } catch (const KeyFormatError&) {
    } catch (const KeyPassphraseRequired&) {
    }
    try {
        const Ppk ppk = readPpk(text);
        fuzz::check(ppk.version == 2 || ppk.version == 3);
        const KeyParts parts = ppkKeyParts(ppk.algorithm, ppk.publicBlob, ppk.privateBlob);
        const SshKey key = keyPairFromParts(parts);
        fuzz::check(publicKeyBlob(key.get()).size() > 0);
    } catch (const KeyFormatError&) {
    }
    return 0;
}
