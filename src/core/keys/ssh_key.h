#pragma once

// libssh keys with an owner, and the facts about a key that our records keep.

#include <libssh/libssh.h>

#include <QString>
#include <memory>
#include <string>

#include "ostrel_core/bytes.h"

namespace ostrel {

struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

// The public key in SSH wire encoding.
Bytes publicKeyBlob(ssh_key key);
// The algorithm name at the start of a public key blob, e.g. "ssh-ed25519".
QString keyTypeOfBlob(ByteView blob);
// "SHA256:" + unpadded standard Base64 of the SHA-256 of the blob (as ssh-keygen -l shows).
QString fingerprintOfBlob(ByteView blob);

// A private key from its text (OpenSSH or PEM), without a passphrase; nullptr if it does
// not parse. Never prompts on a terminal.
SshKey importPrivateKeyText(const std::string& text);
// The private key as the text libssh writes for it (OpenSSH format for Ed25519, PKCS#8 PEM
// for RSA and ECDSA), without a passphrase. Throws OstrelError if libssh cannot export it.
std::string exportPrivateKeyText(ssh_key key);

}  // namespace ostrel
