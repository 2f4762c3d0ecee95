/*
 * Turns a downloaded manifest and its detached signature into checked data, and answers what an
 * update check asks: which version is newer, how this copy was installed, which artifact fits and
 * where to look. verifyUpdateManifest() is the full path: verifySignedJson() tries the keys on the
 * raw bytes, and only bytes that verify are parsed as JSON and passed to UpdateManifest::parse().
 * Rejections on this path are thrown as UpdateException with the signature kind. Build settings
 * come in as macros with fallbacks.
 */
#include "core/updates/update_manifest.h"

#include <openssl/evp.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <limits>
#include <memory>

#include "ostrel_core/bounded_json.h"
#include "ostrel_core/bytes.h"
#include "ostrel_core/utf8.h"

#ifndef OSTREL_UPDATE_KEYS
#define OSTREL_UPDATE_KEYS ""
#endif
#ifndef OSTREL_UPDATE_SITE
#define OSTREL_UPDATE_SITE "https://get.ostrel.example"
#endif
#ifndef OSTREL_APP_VERSION
#define OSTREL_APP_VERSION "0.0.0"
#endif
#ifndef OSTREL_BUILD_NUMBER
#define OSTREL_BUILD_NUMBER "0"
#endif

namespace ostrel {

namespace {

const QString kProduct = QStringLiteral("ostrel-ssh-desktop");
// A manifest is a few hundred bytes: nesting or key counts beyond these are not ours.
constexpr JsonLimits kManifestJsonLimits{8, 256, 256};

bool verifiesUnder(const Bytes& publicKey, const QByteArray& message, const Bytes& signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(),
                                    publicKey.size()),
        EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument is null and the message goes through
    // the one-shot EVP_DigestVerify.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may also return a negative value for an error, which would
    // otherwise count as true.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size())) == 1;
}

std::optional<UpdateArtifact> readArtifact(const ParsedJson& value) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!value.is_object()) return std::nullopt;
    const auto url = value.find("url");
    const auto sha = value.find("sha256");
    const auto size = value.find("size");
    if (url == value.end() || !url->is_string() || sha == value.end() || !sha->is_string() ||
        size == value.end() || !size->is_number_integer())
        return std::nullopt;
    UpdateArtifact artifact;
    artifact.url = QUrl(fromStd(url->get<std::string>()), QUrl::StrictMode);
    if (!artifact.url.isValid() || artifact.url.scheme() != QStringLiteral("https") ||
        artifact.url.host().isEmpty())
        return std::nullopt;
    artifact.sha256 = fromStd(sha->get<std::string>());
    if (!hex.match(artifact.sha256).hasMatch()) return std::nullopt;
    // An unsigned value above the signed range reads as negative here and is dropped.
    artifact.size = size->is_number_unsigned() && size->get<std::uint64_t>() > kMaxArtifactSize
                        ? 0
                        : size->get<qint64>();
    // A size of 629145600 (600 MiB) is held unsigned and lies above the cap of 536870912, so it
    // became 0 and is dropped by the lower bound; -5 takes the signed branch and is dropped the
    // same way.
    if (artifact.size < 1 || artifact.size > kMaxArtifactSize) return std::nullopt;
    return artifact;
}

}  // namespace

// The detail is read for the base class's text before it is moved into detail_, since bases are
// initialised first. UpdateError::signature with "json" gives "update signature: json".
UpdateException::UpdateException(UpdateError error, QString detail)
    : OstrelError(QStringLiteral("update ") + enumName(error) +
                  (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail)),
      error_(error),
      detail_(std::move(detail)) {}

QString UpdateManifest::label() const {
    return version + QStringLiteral(" (") + QString::number(build) + u')';
}

UpdateManifest UpdateManifest::parse(const ParsedJson& object) {
    static const QRegularExpression versionPattern(QStringLiteral("^\\d+(\\.\\d+){0,3}$"));
    // Checked first, so a manifest signed with the same key for another product is turned away
    // before its version is read.
    const auto product = object.find("product");
    if (product == object.end() || !product->is_string() ||
        fromStd(product->get<std::string>()) != kProduct)
        throw UpdateException(UpdateError::signature, QStringLiteral("product"));

    UpdateManifest manifest;
    const auto version = object.find("version");
    const auto build = object.find("build");
    if (version == object.end() || !version->is_string() || build == object.end() ||
        !build->is_number_integer())
        throw UpdateException(UpdateError::signature, QStringLiteral("version"));
    manifest.version = fromStd(version->get<std::string>());
    // \d in a QRegularExpression matches every Unicode digit; ours are ASCII only.
    bool ascii = true;
    for (const QChar c : manifest.version) ascii = ascii && c.unicode() < 0x80;
    // 9223372036854775808, one past the qint64 maximum, is still a JSON integer, held unsigned. It
    // is compared in that type, and the condition below stops at buildFits without converting it.
    const bool buildFits = !build->is_number_unsigned() ||
                           build->get<std::uint64_t>() <=
                               std::uint64_t(std::numeric_limits<qint64>::max());
    if (!ascii || !versionPattern.match(manifest.version).hasMatch() || !buildFits ||
        build->get<qint64>() < 0)
        throw UpdateException(UpdateError::signature, QStringLiteral("version"));
    manifest.build = build->get<qint64>();

    const auto artifacts = object.find("artifacts");
    if (artifacts == object.end() || !artifacts->is_object())
        throw UpdateException(UpdateError::signature, QStringLiteral("artifacts"));
    // Entries stand or fall alone: a bad artifact is left out and the rest stay usable. The map
    // may therefore end up empty, and a lookup by key has to allow for that.
    for (auto it = artifacts->begin(); it != artifacts->end(); ++it)
        if (auto artifact = readArtifact(it.value()))
            manifest.artifacts.insert(fromStd(it.key()), *artifact);
    return manifest;
}

ParsedJson verifySignedJson(const QByteArray& bytes, const QString& signature,
                            const TrustedKeys& keys) {
    const std::optional<Bytes> sig =
        base64Decode(trimWhitespace(signature.toStdString()));
    if (!sig || sig->size() != 64)
        throw UpdateException(UpdateError::signature, QStringLiteral("malformed"));
    for (const QString& keyText : keys) {
        const std::optional<Bytes> key = base64Decode(keyText.trimmed().toStdString());
        // An entry that is not Base64 of 32 bytes is passed over, so one bad key in the list does
        // not disable the others.
        if (!key || key->size() != 32) continue;
        if (!verifiesUnder(*key, bytes, *sig)) continue;
        const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // Reached only once the signature has verified. Bad content throws here instead of moving
        // on to the next key, as another key could not change what the bytes say.
        if (!isValidUtf8(text))
            throw UpdateException(UpdateError::signature, QStringLiteral("json"));
        auto value = tryParseBoundedJson(text, kManifestJsonLimits);
        if (!value || !value->is_object())
            throw UpdateException(UpdateError::signature, QStringLiteral("json"));
        return std::move(*value);
    }
    // No key matched, or the list was empty; the missing detail tells this apart from "malformed"
    // and "json".
    throw UpdateException(UpdateError::signature);
}

UpdateManifest verifyUpdateManifest(const QByteArray& bytes, const QString& signature,
                                    const TrustedKeys& keys) {
    return UpdateManifest::parse(verifySignedJson(bytes, signature, keys));
}

// Parts are compared as numbers, not as text: "2.10" against "2.9" ties on 2, then 10 beats 9 and
// the result is 1. "1.2" and "1.2.0" tie on all four parts, so builds 5 and 7 decide and give -1.
// A part too large for 64 bits counts as 0.
int compareVersions(const QString& versionA, qint64 buildA, const QString& versionB,
                    qint64 buildB) {
    const QStringList a = versionA.split(u'.');
    const QStringList b = versionB.split(u'.');
    const auto part = [](const QStringList& parts, int index) -> qulonglong {
        if (index >= parts.size()) return 0;
        bool ok = false;
        const qulonglong value = parts[index].toULongLong(&ok);
        return ok ? value : 0;
    };
    for (int i = 0; i < 4; ++i) {
        const qulonglong x = part(a, i);
        const qulonglong y = part(b, i);
        if (x != y) return x < y ? -1 : 1;
    }
    if (buildA != buildB) return buildA < buildB ? -1 : 1;
    return 0;
}

// The first match wins, so the store sandboxes are ruled out before the AppImage and package
// checks. A variable that is set but empty counts as unset, and an empty flatpakInfo skips the
// file test. Whatever matches nothing is reported as page.
InstallKind installKind(const QProcessEnvironment& environment, const QString& executablePath,
                        const QString& flatpakInfo) {
    const auto set = [&](const char* name) {
        return !environment.value(QString::fromLatin1(name)).isEmpty();
    };
    if (set("SNAP_NAME") || set("SNAP")) return InstallKind::snap;
    if (set("FLATPAK_ID")) return InstallKind::flatpak;
    if (!flatpakInfo.isEmpty() && QFileInfo::exists(flatpakInfo)) return InstallKind::flatpak;
    if (set("APPIMAGE")) return InstallKind::appImage;
    // The closing slash keeps a sibling folder whose name merely starts the same from matching.
    if (executablePath.startsWith(QStringLiteral("/opt/ostrel-ssh/"))) return InstallKind::deb;
    return InstallKind::page;
}

bool isStoreManaged(InstallKind kind) {
    return kind == InstallKind::msStore || kind == InstallKind::macAppStore ||
           kind == InstallKind::snap || kind == InstallKind::flatpak;
}

std::optional<QString> artifactKey(InstallKind kind) {
    switch (kind) {
        case InstallKind::appImage: return QStringLiteral("linux-x64-appimage");
        case InstallKind::deb: return QStringLiteral("linux-x64-deb");
        case InstallKind::windowsSetup: return QStringLiteral("windows-x64");
        case InstallKind::macDmg: return QStringLiteral("macos");
        // page and the four store-managed kinds have no download of their own, so callers must
        // handle an empty result.
        default: return std::nullopt;
    }
}

TrustedKeys builtInUpdateKeys() {
    return QString::fromLatin1(OSTREL_UPDATE_KEYS).split(u';', Qt::SkipEmptyParts);
}

QUrl defaultManifestUrl() {
    return QUrl(QStringLiteral(OSTREL_UPDATE_SITE "/ostrel-ssh/desktop/stable/manifest.json"));
}

QUrl updatePage(const QString& languageCode, const QString& siteBase) {
    QString base = siteBase.isEmpty() ? QStringLiteral(OSTREL_UPDATE_SITE) : siteBase;
    if (!base.endsWith(u'/')) base += u'/';
    return QUrl(base + QStringLiteral("ostrel-ssh/") +
                (languageCode == QStringLiteral("pl") ? QStringLiteral("pl/") : QString()) +
                QStringLiteral("desktop/"));
}

QUrl signatureUrl(const QUrl& manifestUrl) {
    QUrl url = manifestUrl;
    // Only the path changes, so a query on the manifest's address is carried over after the new
    // suffix.
    url.setPath(manifestUrl.path() + QStringLiteral(".sig"));
    return url;
}

QString ownVersion() {
    return QStringLiteral(OSTREL_APP_VERSION);
}

qint64 ownBuild() {
    bool ok = false;
    const qint64 build = QStringLiteral(OSTREL_BUILD_NUMBER).toLongLong(&ok);
    return ok ? build : 0;
}

}  // namespace ostrel
