#pragma once

// The app lock's PIN or password. Only a slow salted hash of it is kept, in the secret
// store ("app_pin"); wrong entries in a row are counted in "app_pin_fails", and from the
// fifth on each opens a growing wait that survives restarts.

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/async/task.h"
#include "core/lock/pin_derive.h"

namespace ostrel {

class SecretStore;

enum class PinCheck { ok, wait, wrong };

struct PinVerdict {
    PinCheck check = PinCheck::wrong;
    std::chrono::milliseconds delay{0};  // the time the user must wait now, or zero
};

class PinLock {
public:
    // Milliseconds since 1970-01-01: the waits are stored in wall time to outlast restarts.
    using WallClock = std::function<std::int64_t()>;
    // The slow hash; it runs on the I/O pool.
    using Deriver = std::function<Bytes(const QByteArray& utf8, ByteView salt, PinParams params)>;

    struct Options {
        PinParams params;
        WallClock now;          // the system's wall clock when empty
        Deriver deriveOnPool;   // derivePinHash when empty
    };

    explicit PinLock(SecretStore& store, Options options = {});

    // Nothing when acceptable, else "pinLength" or "passwordLength".
    static std::optional<QString> validate(const QString& text, bool numeric);
    // The delay after the n-th wrong entry in a row.
    static std::chrono::milliseconds delayAfter(int n);

    // Stores a new PIN or password with a fresh salt and forgets the failures. Fails with
    // std::invalid_argument ("pinLength" or "passwordLength") before writing anything.
    Task<void> set(QString text, bool numeric);
    // The hash of `text`, computed on the I/O pool.
    Task<Bytes> derive(QString text, Bytes salt, PinParams params);
    Task<PinVerdict> verify(QString text);
    // How long entries are still refused.
    Task<std::chrono::milliseconds> waitLeft();
    // True for a PIN (also when nothing is stored), false for a password.
    Task<bool> isNumeric();
    Task<void> clear();

    const PinParams& params() const { return params_; }

    static constexpr int kMaxFails = 1000000;

private:
    struct Record {
        Bytes salt;
        Bytes hash;
        bool numeric = true;
    };
    struct Fails {
        int n = 0;
        std::optional<std::int64_t> until;
    };
    Task<std::optional<Record>> record();
    Task<Fails> fails();
    Task<void> writeFails(int n, std::optional<std::int64_t> until);

    SecretStore& store_;
    PinParams params_;
    WallClock now_;
    Deriver derive_;
};

}  // namespace ostrel
