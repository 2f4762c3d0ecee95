// The PIN lock against a secret store in memory or in a file, with a wall clock the test
// moves and a small Argon2 cost (one test uses the real one).

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <atomic>
#include <stdexcept>

#include "core/lock/pin_lock.h"
#include "core/secrets/secret_store.h"
#include "support/memory_secret_store.h"
#include "support/test_support.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Runs the PIN lock through setting, checking, waiting and damaged records. Most tests build a
// store, then a Rig, then a lock from that Rig, so the lock reads the Rig's clock and its hashes
// are counted there. The tests share state with the lock through two store entries: app_pin holds
// the hash record, app_pin_fails the count and the end of the wait. They read those entries to see
// what was written, or plant text in them to start from a chosen state. A wait passes only when
// the test moves the clock, so no test sleeps.
constexpr PinParams kQuick{8, 1};
constexpr std::int64_t kStart = 1'800'000'000'000;

// The hooks handed to the lock capture this Rig by address, so the Rig must outlive the locks it
// makes and stay where it is.
struct Rig {
    explicit Rig(SecretStore& store) : store(store) {}
    PinLock make(std::function<Bytes(const QByteArray&, ByteView, PinParams)> derive = {}) {
        PinLock::Options options;
        options.params = kQuick;
        options.now = [this] { return now; };
        // Counts the call before hashing, so a hook that throws is counted too. The test's own
        // hook is captured by copy because the parameter is gone once make returns.
        options.deriveOnPool = [this, derive](const QByteArray& utf8, ByteView salt,
                                              PinParams params) {
            ++derives;
            return derive ? derive(utf8, salt, params) : derivePinHash(utf8, salt, params);
        };
        return PinLock(store, options);
    }
    SecretStore& store;
    std::int64_t now = kStart;
    // Atomic, so the hook may count on another thread while the test reads the number.
    std::atomic<int> derives{0};
};

// Runs the check to its end before returning, so entries made in a row are counted one after
// another. An exception from the hash comes out here.
PinVerdict verify(PinLock& lock, const QString& text) {
    return waitFor(lock.verify(text));
}

TEST(PinLock, ValidatesPinsAndPasswords) {
    struct Row {
        const char* text;
        bool numeric;
        const char* problem;  // empty: accepted
    };
    // The rows sit on both sides of each bound: 3 and 9 digits fail where 4 and 8 pass, 5
    // characters fail where 6 pass. "12a4" has a good length but gets the same key, so pinLength
    // also stands for a wrong character.
    const Row rows[] = {
        {"123", true, "pinLength"},      {"123456789", true, "pinLength"},
        {"1234", true, ""},              {"12345678", true, ""},
        {"12a4", true, "pinLength"},     {"", true, "pinLength"},
        {"１２３４", true, "pinLength"},  // full-width digits are not ASCII
        {"abcde", false, "passwordLength"}, {"abcdef", false, ""},
        {"1234", false, "passwordLength"},  {"zażółć", false, ""},
    };
    for (const Row& row : rows) {
        const auto problem = PinLock::validate(QString::fromUtf8(row.text), row.numeric);
        // An accepted text gives no value, which value_or turns into the empty string used in the
        // table.
        EXPECT_EQ(problem.value_or(QString()), QString::fromLatin1(row.problem)) << row.text;
    }
}

TEST(PinLock, DelayScheduleDoublesFromTheFifthAndStopsAtAnHour) {
    // From the fifth failure the wait is 30 s times 2^(n-5): n = 11 gives 30 * 64 = 1920 s, and n
    // = 12 would give 3840 s but is cut to 3600. At n = 40 plain doubling would overflow 32 bits,
    // so the limit has to hold there as well.
    const std::pair<int, int> rows[] = {{0, 0},     {1, 0},     {4, 0},     {5, 30},
                                        {6, 60},    {7, 120},   {8, 240},   {9, 480},
                                        {10, 960},  {11, 1920}, {12, 3600}, {13, 3600},
                                        {40, 3600}, {PinLock::kMaxFails, 3600}};
    for (auto [n, seconds] : rows)
        EXPECT_EQ(PinLock::delayAfter(n), milliseconds(seconds * 1000)) << n;
}

TEST(PinLock, WrongEntriesCountAndWaitsGrow) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    waitFor(lock.set(QStringLiteral("2468"), true));
    for (int i = 1; i <= 4; ++i) {
        const PinVerdict v = verify(lock, QStringLiteral("1111"));
        EXPECT_EQ(v.check, PinCheck::wrong);
        EXPECT_EQ(v.delay, 0ms) << i;
    }
    PinVerdict fifth = verify(lock, QStringLiteral("1111"));
    EXPECT_EQ(fifth.check, PinCheck::wrong);
    EXPECT_EQ(fifth.delay, 30s);

    // Ten of the thirty seconds pass, so the next check must report 20 s left.
    rig.now += 10'000;
    const int derivesBefore = rig.derives;
    PinVerdict during = verify(lock, QStringLiteral("2468"));  // even the right one waits
    EXPECT_EQ(during.check, PinCheck::wait);
    EXPECT_EQ(during.delay, 20s);
    EXPECT_EQ(rig.derives, derivesBefore) << "an entry during the wait is not hashed";
    // The end is stored as absolute milliseconds, not as a length. n is still 5, so an entry
    // refused during the wait neither counts nor moves the end.
    EXPECT_EQ(store.values[QStringLiteral("app_pin_fails")],
              QStringLiteral("{\"n\":5,\"until\":%1}").arg(kStart + 30'000));

    // The clock now stands exactly on the stored end, and the wait is already over at that moment.
    rig.now += 20'000;
    EXPECT_EQ(waitFor(lock.waitLeft()), 0ms);
    PinVerdict sixth = verify(lock, QStringLiteral("1111"));
    EXPECT_EQ(sixth.delay, 60s);
}

TEST(PinLock, RightEntryClearsTheCountEvenAfterEleven) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    waitFor(lock.set(QStringLiteral("secret-words"), false));
    // Eleven failures without an "until" mean that no wait is running, so the next entry is
    // checked at once instead of being refused.
    store.values[QStringLiteral("app_pin_fails")] = QStringLiteral("{\"n\":11}");
    EXPECT_EQ(verify(lock, QStringLiteral("secret-words")).check, PinCheck::ok);
    EXPECT_FALSE(store.values.contains(QStringLiteral("app_pin_fails")));
    // Had the count only been paused, this would be failure twelve with an hour's wait. No delay
    // shows that it starts again from one.
    const PinVerdict next = verify(lock, QStringLiteral("wrong-words"));
    EXPECT_EQ(next.check, PinCheck::wrong);
    EXPECT_EQ(next.delay, 0ms);
    EXPECT_FALSE(waitFor(lock.isNumeric()));
}

TEST(PinLock, SettingANewPinForgetsTheFailures) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    waitFor(lock.set(QStringLiteral("2468"), true));
    for (int i = 0; i < 5; ++i) verify(lock, QStringLiteral("0000"));
    EXPECT_GT(waitFor(lock.waitLeft()), 0ms);
    // Setting a PIN works while a wait is running and removes the wait with the count. Otherwise
    // the check below would answer wait.
    waitFor(lock.set(QStringLiteral("13579"), true));
    EXPECT_FALSE(store.values.contains(QStringLiteral("app_pin_fails")));
    EXPECT_EQ(verify(lock, QStringLiteral("13579")).check, PinCheck::ok);
}

TEST(PinLock, WithNoPinEveryEntryIsWrongAndNothingIsCounted) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    // Six rounds go past the fifth failure, where a counted entry would already bring a delay.
    for (int i = 0; i < 6; ++i) {
        const PinVerdict v = verify(lock, QStringLiteral("1234"));
        EXPECT_EQ(v.check, PinCheck::wrong);
        EXPECT_EQ(v.delay, 0ms);
    }
    EXPECT_TRUE(store.values.empty());
    // With no record to read, the answer falls back to numeric.
    EXPECT_TRUE(waitFor(lock.isNumeric()));
}

TEST(PinLock, RefusedSetWritesNothing) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    try {
        waitFor(lock.set(QStringLiteral("12"), true));
        FAIL() << "a two-digit PIN was accepted";
    } catch (const std::invalid_argument& e) {
        // The exception carries the same key that validate returns for this text.
        EXPECT_STREQ(e.what(), "pinLength");
    }
    EXPECT_TRUE(store.values.empty());
    EXPECT_EQ(rig.derives, 0);
}

TEST(PinLock, CountAndWaitSurviveARestart) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("secrets.json"));
    // Kept outside the block because the first Rig and its clock end with it.
    std::int64_t now = kStart;
    {
        FileSecretStore store(path);
        Rig rig(store);
        PinLock lock = rig.make();
        waitFor(lock.set(QStringLiteral("2468"), true));
        for (int i = 0; i < 5; ++i) verify(lock, QStringLiteral("0000"));
        now = rig.now;
    }
    FileSecretStore store(path);
    Rig rig(store);
    // Twelve of the thirty seconds pass while no lock exists. The wait is stored as a point in
    // time, so 18 s remain.
    rig.now = now + 12'000;
    PinLock lock = rig.make();
    EXPECT_EQ(waitFor(lock.waitLeft()), 18s);
    EXPECT_EQ(verify(lock, QStringLiteral("2468")).check, PinCheck::wait);
    rig.now += 18'000;
    const PinVerdict sixth = verify(lock, QStringLiteral("0000"));
    EXPECT_EQ(sixth.delay, 60s) << "the count of five came through the restart";
}

// The count is written before the slow hash: ending the app during it must not make a
// guess free.
TEST(PinLock, AnEntryCountsEvenWhenTheHashNeverFinishes) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    waitFor(lock.set(QStringLiteral("2468"), true));
    // Shares the store and the clock with the first lock; only the hash differs. What this lock
    // leaves behind is what the working one finds.
    PinLock killed = rig.make([](const QByteArray&, ByteView, PinParams) -> Bytes {
        throw std::runtime_error("the process ended here");
    });
    for (int i = 1; i <= 5; ++i) {
        EXPECT_THROW(verify(killed, QStringLiteral("1111")), std::runtime_error);
        // Compares only the start of the record, because the fifth one goes on with the end of the
        // wait.
        EXPECT_TRUE(store.values[QStringLiteral("app_pin_fails")].startsWith(
            QStringLiteral("{\"n\":%1").arg(i)))
            << store.values[QStringLiteral("app_pin_fails")].toStdString();
    }
    // The right PIN on the working lock still has to wait: five unfinished guesses weigh as much
    // as five wrong ones.
    const PinVerdict after = verify(lock, QStringLiteral("2468"));
    EXPECT_EQ(after.check, PinCheck::wait);
    EXPECT_EQ(after.delay, 30s);
}

TEST(PinLock, ClockSetBackDoesNotStretchTheWait) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    waitFor(lock.set(QStringLiteral("2468"), true));
    for (int i = 0; i < 5; ++i) verify(lock, QStringLiteral("0000"));
    // The stored end is now 3630 s ahead of the clock. The wait is limited to what the count
    // allows, 30 s for five failures.
    rig.now -= 3'600'000;  // an hour back
    // This call is needed for the next step, since the shortened wait starts when the lock first
    // sees the clock behind.
    EXPECT_EQ(waitFor(lock.waitLeft()), 30s);
    rig.now += 30'000;
    EXPECT_EQ(waitFor(lock.waitLeft()), 0ms) << "the wait runs from when it was noticed";

    // A planted end of the wait days away counts the same.
    store.values[QStringLiteral("app_pin_fails")] =
        QStringLiteral("{\"n\":6,\"until\":%1}").arg(rig.now + 10LL * 24 * 3'600'000);
    // Six failures allow 60 s, whatever end the record names.
    EXPECT_EQ(waitFor(lock.waitLeft()), 60s);
    // And an end planted for fewer than five failures opens no wait at all.
    store.values[QStringLiteral("app_pin_fails")] =
        QStringLiteral("{\"n\":2,\"until\":%1}").arg(rig.now + 3'600'000);
    EXPECT_EQ(waitFor(lock.waitLeft()), 0ms);
}

TEST(PinLock, RecordsNotWrittenByThisAppAreRefusedUnhashed) {
    MemorySecretStore store;
    Rig rig(store);
    PinLock lock = rig.make();
    waitFor(lock.set(QStringLiteral("2468"), true));
    const QString good = store.values[QStringLiteral("app_pin")];
    const int derivesBefore = rig.derives;
    // Each record but the last two is the good one with a single change, so a refusal points to
    // that field. 8.0 equals 8 as a number and is still refused, and four more base64 characters
    // make the salt three bytes too long. The replacements rely on the exact text that set writes.
    const QString damaged[] = {
        QString(good).replace(QStringLiteral("\"m\":8"), QStringLiteral("\"m\":1099511627776")),
        QString(good).replace(QStringLiteral("\"m\":8"), QStringLiteral("\"m\":4294967295")),
        QString(good).replace(QStringLiteral("\"t\":1"), QStringLiteral("\"t\":4000000000")),
        QString(good).replace(QStringLiteral("\"m\":8"), QStringLiteral("\"m\":-8")),
        QString(good).replace(QStringLiteral("\"m\":8"), QStringLiteral("\"m\":8.0")),
        QString(good).replace(QStringLiteral("\"v\":1"), QStringLiteral("\"v\":2")),
        QString(good).replace(QStringLiteral("argon2id"), QStringLiteral("argon2i")),
        QString(good).replace(QStringLiteral("\"salt\":\""), QStringLiteral("\"salt\":\"AAAA")),
        QStringLiteral("not json"),
        QStringLiteral("[1,2,3]"),
    };
    for (const QString& record : damaged) {
        store.values[QStringLiteral("app_pin")] = record;
        const PinVerdict v = verify(lock, QStringLiteral("2468"));
        EXPECT_EQ(v.check, PinCheck::wrong) << record.toStdString();
        EXPECT_TRUE(waitFor(lock.isNumeric()));
    }
    EXPECT_EQ(rig.derives, derivesBefore) << "a damaged record is never hashed against";
    // Like having no PIN at all, a refused record leaves the failure count alone.
    EXPECT_FALSE(store.values.contains(QStringLiteral("app_pin_fails")));

    // A damaged failure record counts as none.
    store.values[QStringLiteral("app_pin")] = good;
    // A string instead of a number, a value beyond 32 bits, a negative count and text that is not
    // JSON.
    for (const char* fails : {"{\"n\":\"5\"}", "{\"n\":99999999999}", "{\"n\":-3}", "x"}) {
        store.values[QStringLiteral("app_pin_fails")] = QString::fromLatin1(fails);
        EXPECT_EQ(waitFor(lock.waitLeft()), 0ms) << fails;
    }
}

TEST(PinLock, RecordHasItsKeysInOrderWithTheRealCost) {
    MemorySecretStore store;
    PinLock lock(store);  // 64 MiB, two passes
    waitFor(lock.set(QStringLiteral("2468"), true));
    const QString record = store.values[QStringLiteral("app_pin")];
    // 16 salt bytes make 22 base64 characters and two pads, 32 hash bytes make 43 and one. The
    // memory cost is in KiB: 65536 is 64 MiB. The anchors refuse extra keys.
    const QRegularExpression shape(QStringLiteral(
        R"(^\{"v":1,"kdf":"argon2id","m":65536,"t":2,"salt":"[A-Za-z0-9+/]{22}==",)"
        R"("hash":"[A-Za-z0-9+/]{43}=","numeric":true\}$)"));
    EXPECT_TRUE(shape.match(record).hasMatch()) << record.toStdString();
    EXPECT_EQ(waitFor(lock.verify(QStringLiteral("2468"))).check, PinCheck::ok);
}

TEST(PinLock, DeriveIsArgon2idOfTheUtf8Text) {
    MemorySecretStore store;
    PinLock lock(store);
    const Bytes salt(16, 0x02);
    // The cost passed here is used instead of the lock's default one.
    const Bytes ours = waitFor(lock.derive(QStringLiteral("zażółć"), salt, kQuick));
    EXPECT_EQ(ours, derivePinHash(QStringLiteral("zażółć").toUtf8(), salt, kQuick));
    EXPECT_EQ(ours.size(), 32u);
    // The same word without its accents must hash differently, so the text is not simplified on
    // the way.
    EXPECT_NE(ours, derivePinHash(QByteArray("zazolc"), salt, kQuick));
}

}  // namespace
}  // namespace ostrel::test
