/*
 * Runs the import of servers and of private keys as coroutines that alternate background work with
 * dialogs. A server import passes through readSource, choose, importKeyFromPath for the key files,
 * and buildHostsInBackground, and ends with one addAll on the state. The screen is held as a
 * QPointer and tested again after waits, because it can be destroyed while a dialog or a
 * background job is pending. An empty optional means that the flow stopped quietly or has already
 * shown its message. Exceptions travel up through the awaits, and startServerImport turns them
 * into a log line and a message.
 */
#include "ui/import/import_flows.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <map>

#include "app/app_state.h"
#include "core/async/background.h"
#include "core/describe/describe_error.h"
#include "core/diag/diag.h"
#include "core/errors/errors.h"
#include "core/files/shown_text.h"
#include "core/import/import_in_background.h"
#include "core/import/import_servers.h"
#include "core/import/key_files.h"
#include "l10n/app_localizations.h"
#include "ui/import/file_picker.h"
#include "ui/import/import_preview.h"
#include "ui/import/passphrase_dialog.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"

namespace ostrel {

namespace {

// The bytes of a configuration or registry export. Blocking.
QByteArray readSourceFile(const QString& path) {
    QFile file(path);
    // Failures are thrown rather than returned, so that they pass from the background job through
    // the await to whoever started the import.
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("could not read %1: %2").arg(path, file.errorString()));
    // Asking for one byte more than the limit tells a file of exactly 67108864 bytes, which
    // passes, from a larger one, which gives 67108865 bytes and is refused below. The rest of a
    // huge file is not loaded.
    QByteArray bytes = file.read(kMaxImportSourceSize + 1);
    // read() has no error result of its own: a short or empty array can also mean the end of the
    // file, so the error state has to be asked for.
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("could not read %1: %2").arg(path, file.errorString()));
    if (bytes.size() > kMaxImportSourceSize)
        throw FileError(QStringLiteral("could not read %1: larger than 64 MiB").arg(path));
    return bytes;
}

// Does nothing once the screen is gone, so callers may use it after a wait without testing the
// context first.
void showMessage(const QPointer<QWidget>& context, const QString& text) {
    if (context) showSnackBar(context, text);
}

// The servers of the source with their saved flags; nothing when there is no source.
Task<std::optional<ServerPreview>> readSource(QPointer<QWidget> context, AppState* state,
                                              ImportSource source) {
    const AppLocalizations& l10n = texts();
    const QString localUser = importLocalUser();
    if (source == ImportSource::sshConfig) {
        const QString home = importHomeFolder();
        const QString path = home + QStringLiteral("/.ssh/config");
        // A missing configuration gets its own message and ends the flow here; one that exists but
        // cannot be read throws from readSourceFile instead.
        if (!QFileInfo::exists(path)) {
            showMessage(context, l10n.importFileNotFound(path));
            co_return std::nullopt;
        }
        // The path is captured by value, so the job holds its own copy and does not reach into
        // this coroutine's frame.
        auto read = [path] { return readSourceFile(path); };
        Task<QByteArray> reading = runInBackground(std::move(read));
        const QByteArray bytes = co_await reading;
        Task<ServerPreview> parsing = readSshConfigInBackground(QString::fromUtf8(bytes), home,
                                                                state->hosts(), localUser, {});
        co_return co_await parsing;
    }
    Task<PickedFile> picking = pickFile(context, l10n.puttyFileTitle());
    const PickedFile picked = co_await picking;
    // The picker has three outcomes: a text in noDialog when no dialog could be shown, no path
    // when nothing was picked, or a path. The first is logged and shown, the second ends without a
    // message.
    if (!picked.noDialog.isEmpty()) {
        Diag::write(QStringLiteral("file dialog failed: ") + picked.noDialog);
        showMessage(context, texts().noFileDialog());
        co_return std::nullopt;
    }
    if (!picked.path) co_return std::nullopt;
    const QString path = *picked.path;
    auto read = [path] { return readSourceFile(path); };
    Task<QByteArray> reading = runInBackground(std::move(read));
    QByteArray bytes = co_await reading;
    Task<ServerPreview> parsing =
        readPuttyRegInBackground(std::move(bytes), state->hosts(), localUser, {});
    co_return co_await parsing;
}

// The preview page pushed over the context's page; the ticked servers, or nothing.
Task<std::optional<std::vector<ImportedServer>>> choose(QPointer<QWidget> context,
                                                        ServerPreview preview) {
    // The navigator is looked up before the page is created, so no page is left without an owner
    // when the screen has gone.
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator) co_return std::nullopt;
    auto* page = new ImportPreview(std::move(preview.servers), std::move(preview.saved),
                                   importLocalUser());
    // The task is taken before the push; afterwards the page may finish and be deleted, and this
    // coroutine no longer touches it. Leaving the page resolves the task with nothing, so the wait
    // ends either way.
    Task<std::optional<std::vector<ImportedServer>>> chosen = page->result();
    navigator->push(page);
    co_return co_await chosen;
}

}  // namespace

Task<void> importServers(QPointer<QWidget> context, AppState& state, ImportSource source) {
    AppState* app = &state;
    Task<std::optional<ServerPreview>> reading = readSource(context, app, source);
    std::optional<ServerPreview> preview = co_await reading;
    // No preview means that readSource has already shown its message or that the user picked no
    // file.
    if (!preview || !context) co_return;
    if (preview->servers.empty()) {
        showMessage(context, texts().noServersFound());
        co_return;
    }
    // The full list is copied before the preview is moved into the page. Key files and hosts are
    // worked out from it as well as from the chosen servers, because a chosen server may jump
    // through one that was not ticked.
    const std::vector<ImportedServer> parsed = preview->servers;
    Task<std::optional<std::vector<ImportedServer>>> choosing =
        choose(context, std::move(*preview));
    const std::optional<std::vector<ImportedServer>> chosen = co_await choosing;
    if (!chosen || chosen->empty() || !context) co_return;

    // The key files of the chosen servers and of the servers they jump through, each once.
    std::map<QString, QString> keyIds;
    for (const QString& path : keyFilesToImport(parsed, *chosen)) {
        // The passphrase question of the previous round may have outlived the screen. Keys
        // imported up to then are already persisted, but no hosts are added.
        if (!context) co_return;
        if (!QFileInfo::exists(path)) continue;  // such a server logs in with a password
        Task<std::optional<ImportedKey>> importing = importKeyFromPath(context, *app, path);
        const std::optional<ImportedKey> key = co_await importing;
        // A key that was cancelled or could not be read is left out of the map, and the import
        // goes on with the other files.
        if (key) keyIds[path] = key->id;
    }
    if (!context) co_return;

    // The hosts are read from the state again here, after the dialogs, so the build works with the
    // list as it is now and not as it was when the source was parsed.
    Task<std::vector<HostPtr>> building = buildHostsInBackground(
        parsed, importLocalUser(), app->hosts(), std::move(keyIds), *chosen, {});
    std::vector<HostPtr> made = co_await building;
    // Counted before the vector is moved into addAll. The count can be 0, and the message is shown
    // then too.
    const int count = static_cast<int>(made.size());
    if (!made.empty()) {
        Task<void> adding = app->addAll(std::move(made));
        co_await adding;
    }
    showMessage(context, texts().serversImported(count));
}

void startServerImport(QWidget* context, AppState& state, ImportSource source) {
    // The lambda captures nothing and takes everything as parameters: the lambda object is gone at
    // the end of this statement, while the parameters live in the coroutine's frame until it
    // finishes. The context becomes a QPointer on the way in.
    [](QPointer<QWidget> context, AppState* state, ImportSource source) -> Task<void> {
        try {
            Task<void> importing = importServers(context, *state, source);
            co_await importing;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // The log gets the English text, the user the text in the language of the app.
            Diag::write(QStringLiteral("server import failed: ") +
                        describeError(englishTexts(), error));
            showMessage(context, describeError(texts(), error));
        }
    }(context, &state, source)
        .detach();
}

Task<std::optional<ImportedKey>> importKeyFromPath(QPointer<QWidget> context, AppState& state,
                                                   QString path) {
    AppState* app = &state;
    // Cuts at both separators, because a PuTTY export holds Windows paths: "/home/a/id_rsa" gives
    // "id_rsa" and "C:\keys\id.ppk" gives "id.ppk" on every platform.
    const QString fileName = path.section(u'/', -1).section(u'\\', -1);
    PassphrasePrompt ask = [context, fileName](bool wrongBefore) {
        return askPassphrase(context, fileName, wrongBefore);
    };
    // With a key store pointer as its first argument this is the import engine's overload, not a
    // recursive call. It calls the prompt when it needs a passphrase.
    Task<KeyImportResult> importing = importKeyFromPath(&app->keys(), path, std::move(ask));
    const KeyImportResult imported = co_await importing;
    if (imported.key) {
        Task<void> saving = app->persist();  // listeners (the key list) learn of the new key
        co_await saving;
        co_return imported.key;
    }
    // Neither a key nor an error text means that the user cancelled, which needs no message.
    if (!imported.error.isEmpty()) showMessage(context, texts().cannotReadKey(imported.error));
    co_return std::nullopt;
}

Task<std::optional<ImportedKey>> pickAndImportKey(QPointer<QWidget> context, AppState& state) {
    if (!context) co_return std::nullopt;
    AppState* app = &state;
    const AppLocalizations& l10n = texts();
    auto* dialog = new ModalDialog(context, l10n.importKeyTitle());
    dialog->setObjectName(QStringLiteral("importKeyDialog"));
    dialog->setBodyText(l10n.importKeyText());
    dialog->addButton(l10n.cancel(), QDialog::Rejected);
    QPushButton* chooseFile = dialog->addButton(l10n.chooseFile(), QDialog::Accepted);
    chooseFile->setDefault(true);
    chooseFile->setFocus();
    int answer = QDialog::Rejected;
    try {
        answer = co_await dialog->run();
    } catch (const BrokenPromise&) {
        co_return std::nullopt;
    }
    if (answer != QDialog::Accepted || !context) co_return std::nullopt;

    Task<PickedFile> picking = pickFile(context, texts().importKeyTitle());
    const PickedFile picked = co_await picking;
    if (!picked.noDialog.isEmpty()) {
        Diag::write(QStringLiteral("file dialog failed: ") + picked.noDialog);
        showMessage(context, texts().noFileDialog());
        co_return std::nullopt;
    }
    if (!picked.path || !context) co_return std::nullopt;
    Task<std::optional<ImportedKey>> importing = importKeyFromPath(context, *app, *picked.path);
    std::optional<ImportedKey> key = co_await importing;
    // A failed import has already shown its reason in importKeyFromPath, so just the success is
    // reported here.
    if (key) showMessage(context, texts().keyImported(shownText(key->name)));
    co_return key;
}

}  // namespace ostrel
