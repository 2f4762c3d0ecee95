#pragma once

// The signed update manifest: one JSON document published with a detached Ed25519 signature
// over its exact bytes. Nothing in it is trusted before the signature verified under one of
// our release keys; a manifest that is signed but malformed counts as badly signed too.

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "core/errors/errors.h"
#include "core/util/enum_names.h"
#include "core/util/json.h"

namespace ostrel {

enum class UpdateError { network, signature, checksum, install };
template <>
struct EnumNames<UpdateError> {
    static constexpr std::array<std::string_view, 4> names{"network", "signature", "checksum",
                                                           "install"};
};

// Text form: "update " + kind, then ": " + detail when there is one.
class UpdateException : public OstrelError {
public:
    UpdateException(UpdateError error, QString detail = {});
    UpdateError error() const { return error_; }
    const QString& detail() const { return detail_; }

private:
    UpdateError error_;
    QString detail_;
};

struct UpdateArtifact {
    QUrl url;        // always https
    QString sha256;  // 64 lower-case hex digits
    qint64 size = 0; // 1 … kMaxArtifactSize
};

inline constexpr qint64 kMaxArtifactSize = 512LL * 1024 * 1024;

struct UpdateManifest {
    QString version;
    qint64 build = 0;
    QMap<QString, UpdateArtifact> artifacts;

    // "2.1 (57)"
    QString label() const;

    // Throws UpdateException(signature, "product" | "version" | "artifacts"); artifact
    // entries that break a rule are dropped.
    static UpdateManifest parse(const ParsedJson& object);
};

// Ed25519 keys as standard Base64 of their 32 bytes.
using TrustedKeys = QStringList;

// The JSON object of `bytes` when `signature` (Base64, surrounding white space allowed)
// verifies under one of `keys`; throws UpdateException(signature, "malformed" | "json" | "").
ParsedJson verifySignedJson(const QByteArray& bytes, const QString& signature,
                            const TrustedKeys& keys);
UpdateManifest verifyUpdateManifest(const QByteArray& bytes, const QString& signature,
                                    const TrustedKeys& keys);

// Sign of (A − B): the first four dot-separated numbers (missing or non-numeric parts count
// as 0), then the builds.
int compareVersions(const QString& versionA, qint64 buildA, const QString& versionB,
                    qint64 buildB);

enum class InstallKind {
    windowsSetup,
    appImage,
    deb,
    macDmg,
    page,
    msStore,
    macAppStore,
    snap,
    flatpak
};
template <>
struct EnumNames<InstallKind> {
    static constexpr std::array<std::string_view, 9> names{
        "windowsSetup", "appImage", "deb",         "macDmg", "page",
        "msStore",      "macAppStore", "snap",     "flatpak"};
};

// How this copy was installed, from its environment and the resolved path of its
// executable. `flatpakInfo` is the file whose presence marks a flatpak sandbox.
InstallKind installKind(const QProcessEnvironment& environment, const QString& executablePath,
                        const QString& flatpakInfo = QStringLiteral("/.flatpak-info"));
bool isStoreManaged(InstallKind kind);
// The manifest's artifact for that kind of install, if it has one.
std::optional<QString> artifactKey(InstallKind kind);

// The release keys this build trusts, and where it looks for updates (build settings).
TrustedKeys builtInUpdateKeys();
QUrl defaultManifestUrl();
// The page that tells people how to update by hand, in Polish for "pl".
QUrl updatePage(const QString& languageCode, const QString& siteBase = {});
// The signature's address: the manifest's with ".sig" after its path.
QUrl signatureUrl(const QUrl& manifestUrl);

// This build's own version and build number.
QString ownVersion();
qint64 ownBuild();

}  // namespace ostrel
