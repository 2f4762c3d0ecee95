#include <libsecret/secret.h>

#include "core/secrets/secret_store.h"

// libsecret's asynchronous calls complete in the GLib main context, which Qt's event loop
// runs on the UI thread, so every callback below arrives on the UI thread.

namespace ostrel {

namespace {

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

// Takes ownership of the promise handed through libsecret's user data.
template <class T>
std::unique_ptr<Promise<T>> adopt(gpointer data) {
    return std::unique_ptr<Promise<T>>(static_cast<Promise<T>*>(data));
}

template <class T>
bool rejectOnError(Promise<T>& promise, GError* error) {
    if (!error) return false;
    promise.reject(
        SecretStoreError(QStringLiteral("keyring: ") + QString::fromUtf8(error->message)));
    g_error_free(error);
    return true;
}

}  // namespace

Task<std::optional<QString>> SecureSecretStore::read(QString name) {
    using Result = std::optional<QString>;
    auto* promise = new Promise<Result>;
    auto task = promise->task();
    secret_password_lookup(
        schema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto promise = adopt<Result>(data);
            GError* error = nullptr;
            gchar* value = secret_password_lookup_finish(result, &error);
            if (rejectOnError(*promise, error)) return;
            if (!value) {
                promise->resolve(Result());
                return;
            }
            QString text = QString::fromUtf8(value);
            secret_password_free(value);
            promise->resolve(Result(std::move(text)));
        },
        promise, "name", name.toUtf8().constData(), nullptr);
    return task;
}

Task<void> SecureSecretStore::write(QString name, QString value) {
    auto* promise = new Promise<void>;
    auto task = promise->task();
    QByteArray secret = value.toUtf8();
    const QByteArray label = (QStringLiteral("Ostrel SSH: ") + name).toUtf8();
    secret_password_store(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto promise = adopt<void>(data);
            GError* error = nullptr;
            secret_password_store_finish(result, &error);
            if (!rejectOnError(*promise, error)) promise->resolve();
        },
        promise, "name", name.toUtf8().constData(), nullptr);
    secret.fill('\0');
    return task;
}

Task<void> SecureSecretStore::remove(QString name) {
    auto* promise = new Promise<void>;
    auto task = promise->task();
    secret_password_clear(
        schema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto promise = adopt<void>(data);
            GError* error = nullptr;
            secret_password_clear_finish(result, &error);  // false without error: not there
            if (!rejectOnError(*promise, error)) promise->resolve();
        },
        promise, "name", name.toUtf8().constData(), nullptr);
    return task;
}

}  // namespace ostrel
