#include <libsecret/secret.h>

#include <QAbstractEventDispatcher>
#include <QTimer>

#include "core/secrets/secret_store.h"

// libsecret's asynchronous calls complete in GLib's default main context. Qt's GLib event
// dispatcher (the default on Linux) runs it on the UI thread; without it (QT_NO_GLIB=1, or
// a build without GLib support) the pump below runs it while calls are pending. Either way
// every callback below arrives on the UI thread.

namespace ostrel {

namespace {

bool eventLoopRunsGlib() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

// Counts the libsecret calls in flight and, when Qt does not run GLib's main context itself,
// runs it every few milliseconds until none is left.
class GlibPump {
public:
    static void callStarted() {
        if (eventLoopRunsGlib()) return;
        GlibPump& pump = instance();
        ++pump.pending_;
        if (!pump.timer_.isActive()) pump.timer_.start();
    }
    static void callFinished() {
        if (eventLoopRunsGlib()) return;
        GlibPump& pump = instance();
        if (pump.pending_ > 0 && --pump.pending_ == 0) pump.timer_.stop();
    }

private:
    GlibPump() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        });
    }
    static GlibPump& instance() {
        static GlibPump* pump = new GlibPump;  // never destroyed: it may outlive the app object
        return *pump;
    }
    QTimer timer_;
    int pending_ = 0;
};

// One libsecret call: the promise it completes, and its place in the pump's count.
template <class T>
struct Call {
    Call() { GlibPump::callStarted(); }
    ~Call() { GlibPump::callFinished(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Promise<T> promise;
};

using ServicePtr = std::shared_ptr<SecretService>;

// Items found by a search, released with the list.
struct ItemList {
    explicit ItemList(GList* items) : items(items) {}
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    GList* items;
};

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "eu.quenlix.ostrelssh.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "name";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &value;
}

// Takes ownership of the call handed through libsecret's user data.
template <class T>
std::unique_ptr<Call<T>> adopt(gpointer data) {
    return std::unique_ptr<Call<T>>(static_cast<Call<T>*>(data));
}

template <class T>
bool rejectOnError(Promise<T>& promise, GError* error) {
    if (!error) return false;
    promise.reject(
        SecretStoreError(QStringLiteral("keyring: ") + QString::fromUtf8(error->message)));
    g_error_free(error);
    return true;
}

// The Secret Service connection (libsecret shares one per process).
Task<ServicePtr> openService() {
    auto* call = new Call<ServicePtr>;
    auto task = call->promise.task();
    secret_service_get(
        SECRET_SERVICE_NONE, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto call = adopt<ServicePtr>(data);
            GError* error = nullptr;
            SecretService* service = secret_service_get_finish(result, &error);
            if (rejectOnError(call->promise, error)) return;
            call->promise.resolve(ServicePtr(service, g_object_unref));
        },
        call);
    return task;
}

// The items stored under `name`, locked ones included; unlocks nothing, so it never prompts.
Task<std::shared_ptr<ItemList>> findItems(ServicePtr service, QString name) {
    using Result = std::shared_ptr<ItemList>;
    auto* call = new Call<Result>;
    auto task = call->promise.task();
    GHashTable* attributes =
        secret_attributes_build(schema(), "name", name.toUtf8().constData(), nullptr);
    secret_service_search(
        service.get(), schema(), attributes, SECRET_SEARCH_ALL, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto call = adopt<Result>(data);
            GError* error = nullptr;
            GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, &error);
            if (rejectOnError(call->promise, error)) return;
            call->promise.resolve(std::make_shared<ItemList>(items));
        },
        call);
    g_hash_table_unref(attributes);
    return task;
}

// Unlocks `items`, through the keyring's prompt if it shows one; true when any was unlocked.
Task<bool> unlockItems(ServicePtr service, std::shared_ptr<ItemList> items) {
    auto* call = new Call<bool>;
    auto task = call->promise.task();
    secret_service_unlock(
        service.get(), items->items, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto call = adopt<bool>(data);
            GError* error = nullptr;
            GList* unlocked = nullptr;
            const gint count =
                secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, &error);
            g_list_free_full(unlocked, g_object_unref);
            if (rejectOnError(call->promise, error)) return;
            call->promise.resolve(count > 0);
        },
        call);
    return task;
}

}  // namespace

Task<std::optional<QString>> SecureSecretStore::read(QString name) {
    using Result = std::optional<QString>;
    auto* call = new Call<Result>;
    auto task = call->promise.task();
    secret_password_lookup(
        schema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto call = adopt<Result>(data);
            GError* error = nullptr;
            gchar* value = secret_password_lookup_finish(result, &error);
            if (rejectOnError(call->promise, error)) return;
            if (!value) {
                call->promise.resolve(Result());
                return;
            }
            QString text = QString::fromUtf8(value);
            secret_password_free(value);
            call->promise.resolve(Result(std::move(text)));
        },
        call, "name", name.toUtf8().constData(), nullptr);
    return task;
}

Task<void> SecureSecretStore::write(QString name, QString value) {
    auto* call = new Call<void>;
    auto task = call->promise.task();
    QByteArray secret = value.toUtf8();
    const QByteArray label = (QStringLiteral("Ostrel SSH: ") + name).toUtf8();
    secret_password_store(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto call = adopt<void>(data);
            GError* error = nullptr;
            secret_password_store_finish(result, &error);
            if (!rejectOnError(call->promise, error)) call->promise.resolve();
        },
        call, "name", name.toUtf8().constData(), nullptr);
    secret.fill('\0');
    return task;
}

Task<void> SecureSecretStore::remove(QString name) {
    auto* call = new Call<void>;
    auto task = call->promise.task();
    secret_password_clear(
        schema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto call = adopt<void>(data);
            GError* error = nullptr;
            secret_password_clear_finish(result, &error);  // false without error: not there
            if (!rejectOnError(call->promise, error)) call->promise.resolve();
        },
        call, "name", name.toUtf8().constData(), nullptr);
    return task;
}

Task<KeyringStore::Presence> SecureSecretStore::presence(QString name) {
    Task<ServicePtr> opening = openService();
    ServicePtr service = co_await opening;
    Task<std::shared_ptr<ItemList>> finding = findItems(service, name);
    std::shared_ptr<ItemList> found = co_await finding;
    if (!found->items) co_return Presence::absent;
    for (GList* item = found->items; item; item = item->next)
        if (!secret_item_get_locked(SECRET_ITEM(item->data))) co_return Presence::unlocked;
    co_return Presence::locked;
}

Task<bool> SecureSecretStore::unlock(QString name) {
    Task<ServicePtr> opening = openService();
    ServicePtr service = co_await opening;
    Task<std::shared_ptr<ItemList>> finding = findItems(service, name);
    std::shared_ptr<ItemList> found = co_await finding;
    if (!found->items) co_return true;  // nothing stored, so nothing locked
    Task<bool> unlocking = unlockItems(service, found);
    const bool unlocked = co_await unlocking;
    co_return unlocked;
}

}  // namespace ostrel
