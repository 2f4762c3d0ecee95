/*
 * Checks an app PIN or password against a stored slow hash and makes repeated wrong entries wait.
 * set writes the hash record; verify reads it, refuses while a wait runs, counts the entry as
 * failed, hashes it through derive and deletes the count on a match. Both records live in the
 * secret store, and one that cannot be parsed reads as absent. The cost params given to the
 * constructor apply to storing and checking alike.
 */
#include "core/lock/pin_lock.h"

#include <QDateTime>
#include <algorithm>
#include <stdexcept>

#include "core/async/background.h"
#include "core/secrets/secret_store.h"
#include "core/util/json.h"

namespace ostrel {
namespace {

const QString kRecordName = QStringLiteral("app_pin");
const QString kFailsName = QStringLiteral("app_pin_fails");
// Both records are a few dozen bytes; anything much larger was not written by us.
constexpr qsizetype kMaxRecordChars = 4096;

// clear() does not overwrite the characters, so that is done first; the size is in bytes, two for
// each QChar.
void wipe(QString& text) {
    if (!text.isEmpty()) secureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

// Missing, oversized, malformed and non-object records all give nothing, so callers have one case
// to handle instead of an exception.
std::optional<ParsedJson> parseRecord(const std::optional<QString>& text) {
    if (!text || text->size() > kMaxRecordChars) return std::nullopt;
    try {
        ParsedJson value = parseJson(toStd(*text), QStringLiteral("the app lock record"));
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (const JsonFormatError&) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> unsignedMember(const ParsedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const std::int64_t value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

// Gives the bytes only when there are exactly `size` of them. The 16-byte salt takes 24 Base64
// characters and the 32-byte hash 44, so the limit of 64 leaves room and still bounds the
// decoding.
std::optional<Bytes> base64Member(const ParsedJson& object, const char* key, std::size_t size) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > 64) return std::nullopt;
    std::optional<Bytes> bytes = base64Decode(text);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

}  // namespace

// Empty functions are replaced here, so the methods call now_ and derive_ without a test. The
// store is held by reference and must outlive the lock.
PinLock::PinLock(SecretStore& store, Options options)
    : store_(store),
      params_(options.params),
      now_(options.now ? std::move(options.now) : [] { return QDateTime::currentMSecsSinceEpoch(); }),
      derive_(options.deriveOnPool ? std::move(options.deriveOnPool) : Deriver(derivePinHash)) {}

std::optional<QString> PinLock::validate(const QString& text, bool numeric) {
    if (numeric) {
        const bool digits = std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!digits || text.size() < 4 || text.size() > 8) return QStringLiteral("pinLength");
        return std::nullopt;
    }
    // Counts code points, not UTF-16 units: three emoji outside the BMP fill six QChars but count
    // as 3 and are refused.
    if (text.toUcs4().size() < 6) return QStringLiteral("passwordLength");
    return std::nullopt;
}

std::chrono::milliseconds PinLock::delayAfter(int n) {
    using namespace std::chrono;
    if (n < 5) return milliseconds(0);
    // n = 5 gives 30 s, n = 6 gives 60 s and n = 11 gives 1920 s; from n = 12 the product is 3840
    // s, which the next line cuts to an hour. Holding the shift at 7 keeps it from overflowing for
    // large n.
    const seconds delay = seconds(30) * (1 << std::min(n - 5, 7));
    return std::min<milliseconds>(delay, seconds(3600));
}

Task<Bytes> PinLock::derive(QString text, Bytes salt, PinParams params) {
    QByteArray utf8 = text.toUtf8();
    wipe(text);
    // Copied so that the job on the pool does not reach into this object.
    Deriver deriver = derive_;
    // The worker owns the only copy of the UTF-8 text and overwrites it when done.
    Task<Bytes> hashing = runInBackground(
        [deriver, utf8 = std::move(utf8), salt = std::move(salt), params]() mutable {
            // A destructor does the wiping so that it also happens when the deriver throws.
            struct WipeOnExit {
                QByteArray& bytes;
                ~WipeOnExit() { wipe(bytes); }
            } wipeOnExit{utf8};
            return deriver(utf8, salt, params);
        });
    co_return co_await hashing;
}

Task<void> PinLock::set(QString text, bool numeric) {
    if (std::optional<QString> problem = validate(text, numeric)) {
        wipe(text);
        throw std::invalid_argument(problem->toStdString());
    }
    Bytes salt = randomBytes(kPinSaltSize);
    Task<Bytes> hashing = derive(std::move(text), salt, params_);
    // Nothing is written until the hash is ready, so a failed derivation leaves the old record and
    // its count in place.
    const Bytes hash = co_await hashing;
    Json record = Json::object();
    record["v"] = 1;
    record["kdf"] = "argon2id";
    record["m"] = params_.m;
    record["t"] = params_.t;
    record["salt"] = base64Encode(salt);
    record["hash"] = base64Encode(hash);
    record["numeric"] = numeric;
    co_await store_.write(kRecordName, fromStd(dumpJson(record)));
    // Comes after the write: if storing the new record throws, the failure count stays.
    co_await store_.remove(kFailsName);
}

Task<std::optional<PinLock::Record>> PinLock::record() {
    const std::optional<ParsedJson> value = parseRecord(co_await store_.read(kRecordName));
    if (!value) co_return std::nullopt;
    // Only what this app writes is accepted: a planted record must not choose the cost.
    const auto v = unsignedMember(*value, "v");
    const auto kdf = value->find("kdf");
    if (v != 1u || kdf == value->end() || *kdf != "argon2id") co_return std::nullopt;
    // A lock built with other params therefore reads an existing record as absent.
    if (unsignedMember(*value, "m") != std::optional<std::uint64_t>(params_.m) ||
        unsignedMember(*value, "t") != std::optional<std::uint64_t>(params_.t))
        co_return std::nullopt;
    Record record;
    auto salt = base64Member(*value, "salt", kPinSaltSize);
    auto hash = base64Member(*value, "hash", kPinHashSize);
    if (!salt || !hash) co_return std::nullopt;
    record.salt = std::move(*salt);
    record.hash = std::move(*hash);
    const auto numeric = value->find("numeric");
    if (numeric != value->end() && numeric->is_boolean()) record.numeric = numeric->get<bool>();
    co_return record;
}

Task<PinLock::Fails> PinLock::fails() {
    const std::optional<ParsedJson> value = parseRecord(co_await store_.read(kFailsName));
    if (!value) co_return Fails{};
    const auto n = unsignedMember(*value, "n");
    // verify stops counting at kMaxFails, so a larger n does not come from it and reads as no
    // failures.
    if (!n || *n > static_cast<std::uint64_t>(kMaxFails)) co_return Fails{};
    Fails fails;
    fails.n = static_cast<int>(*n);
    const auto until = value->find("until");
    if (until != value->end()) {
        if (!until->is_number_integer()) co_return Fails{};
        fails.until = until->get<std::int64_t>();
    }
    co_return fails;
}

Task<void> PinLock::writeFails(int n, std::optional<std::int64_t> until) {
    Json record = Json::object();
    record["n"] = n;
    if (until) record["until"] = *until;
    co_await store_.write(kFailsName, fromStd(dumpJson(record)));
}

Task<std::chrono::milliseconds> PinLock::waitLeft() {
    using std::chrono::milliseconds;
    const Fails stored = co_await fails();
    if (!stored.until) co_return milliseconds(0);
    const std::int64_t now = now_();
    // The cap follows from the count: with n = 5 it is 30000 ms, so an `until` one hour ahead is
    // cut to 30 s. Below five failures it is 0 and a stored `until` has no effect.
    const milliseconds cap = delayAfter(stored.n);
    const std::int64_t left = *stored.until - now;
    if (left <= 0 || cap.count() == 0) co_return milliseconds(0);
    if (left <= cap.count()) co_return milliseconds(left);
    // The clock went back, or the record was planted: never more than the delay itself,
    // and the wait runs from now on.
    co_await writeFails(stored.n, now + cap.count());
    co_return cap;
}

Task<PinVerdict> PinLock::verify(QString text) {
    const std::optional<Record> stored = co_await record();
    if (!stored) {
        wipe(text);
        co_return PinVerdict{PinCheck::wrong, {}};
    }
    const std::chrono::milliseconds wait = co_await waitLeft();
    if (wait.count() > 0) {
        wipe(text);
        co_return PinVerdict{PinCheck::wait, wait};
    }
    const Fails before = co_await fails();
    // Counted before the slow hash: ending the app while it runs must not make a guess free.
    const int n = std::min(before.n + 1, kMaxFails);
    const std::chrono::milliseconds delay = delayAfter(n);
    std::optional<std::int64_t> until;
    if (delay.count() > 0) until = now_() + delay.count();
    co_await writeFails(n, until);
    Task<Bytes> hashing = derive(std::move(text), stored->salt, params_);
    Bytes hash = co_await hashing;
    // The time taken must not tell how many leading bytes of the hash matched.
    const bool same = constantTimeEqual(hash, stored->hash);
    secureWipe(hash);
    if (same) {
        co_await store_.remove(kFailsName);
        co_return PinVerdict{PinCheck::ok, {}};
    }
    co_return PinVerdict{PinCheck::wrong, delay};
}

Task<bool> PinLock::isNumeric() {
    const std::optional<Record> stored = co_await record();
    co_return !stored || stored->numeric;
}

// The record goes first, so that stopping between the two steps leaves only a count, which verify
// does not read without a record.
Task<void> PinLock::clear() {
    co_await store_.remove(kRecordName);
    co_await store_.remove(kFailsName);
}

}  // namespace ostrel
