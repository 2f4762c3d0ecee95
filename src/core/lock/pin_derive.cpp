/*
 * Turns the UTF-8 bytes of a PIN or password into a hash that the same bytes, salt and params give
 * again, which is what lets a later entry be compared with it.
 */
#include "core/lock/pin_derive.h"

#include <argon2.h>

#include <stdexcept>
#include <string>

namespace ostrel {

Bytes derivePinHash(const QByteArray& utf8, ByteView salt, PinParams params) {
    Bytes hash(kPinHashSize);
    // argon2_hash takes the passes before the memory, the reverse of the field order in PinParams.
    const int result = argon2_hash(params.t, params.m, 1, utf8.constData(),
                                   static_cast<std::size_t>(utf8.size()), salt.data(), salt.size(),
                                   hash.data(), hash.size(), nullptr, 0, Argon2_id,
                                   ARGON2_VERSION_13);
    if (result != ARGON2_OK)
        throw std::runtime_error(std::string("Argon2: ") + argon2_error_message(result));
    return hash;
}

}  // namespace ostrel
