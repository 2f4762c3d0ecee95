// ostrel-tool COMMAND ARGS…: developer commands. link-derive prints "name=value" lines, so
// that the relay, the agent and the browser client can be checked against this
// implementation; the import commands show what the importers make of real files.

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <QFile>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/import/import_servers.h"
#include "core/import/key_files.h"
#include "core/import/putty_reg.h"
#include "core/import/ssh_config.h"
#include "core/util/json.h"
#include "l10n/app_localizations.h"
#include "ostrel_core/bytes.h"
#include "ostrel_core/link_crypto.h"

namespace {

using Args = std::span<char* const>;

// One entry of the command table. minArgs and maxArgs count the arguments after the command name;
// main checks them before run is called, so a command may index up to minArgs without a check of
// its own. run returns the exit status.
struct Command {
    std::string_view name;
    std::string_view usage;  // the arguments, for the help text
    std::string_view summary;
    int minArgs;
    int maxArgs;
    std::function<int(Args)> run;
};

// The code is normalised first because LinkSecrets accepts nothing else; "abcd-efgh-jkmn"
// therefore prints the same values as "ABCDEFGHJKMN". The output includes secret values, namely
// the box auth and the offer key.
int linkDerive(Args args) {
    const auto code = ostrel::normalizeLinkCode(args[0]);
    if (!code) {
        std::cerr << "ostrel-tool: not a link code\n";
        return 2;
    }
    const ostrel::LinkSecrets secrets(*code);
    std::cout << "code=" << secrets.code() << '\n'
              << "box_id=" << secrets.boxId() << '\n'
              << "box_auth=" << secrets.boxAuth() << '\n'
              << "auth_hash=" << secrets.authHash() << '\n'
              << "offer_key=" << ostrel::hexEncode(secrets.offerKey()) << '\n';
    return 0;
}

// Arguments arrive in the local 8-bit encoding, hence the conversion of the path. A file that
// cannot be opened throws, and main turns that into a message and status 1, so the callers need no
// error path for it.
QByteArray readWholeFile(const char* path) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + std::string(path) + ": " +
                                 file.errorString().toStdString());
    return file.readAll();
}

// The hosts an import would add to an empty list, one JSON object per line.
int printHosts(const std::vector<ostrel::ImportedServer>& servers) {
    for (const ostrel::HostPtr& host :
         ostrel::buildHosts(servers, ostrel::importLocalUser(), {}, {}, servers))
        std::cout << ostrel::dumpJson(host->toJson()) << '\n';
    return 0;
}

// The configuration is read as UTF-8; the home folder is handed to the parser along with the text.
int importSshConfig(Args args) {
    const QString text = QString::fromUtf8(readWholeFile(args[0]));
    return printHosts(ostrel::parseSshConfig(text, ostrel::importHomeFolder()));
}

// The raw bytes go to decodeRegFile rather than through fromUtf8 as in importSshConfig, so the
// choice of text encoding stays with that function.
int importPuttyReg(Args args) {
    return printHosts(ostrel::parsePuttyReg(ostrel::decodeRegFile(readWholeFile(args[0]))));
}

int keyInfo(Args args) {
    // Stays nullopt unless the option is given, which keeps "no passphrase" apart from an empty
    // one read from a file.
    std::optional<QString> passphrase;
    if (args.size() == 3 && std::string_view(args[1]) == "--passphrase-file") {
        // The first line of the file, as puttygen reads its passphrase files.
        QByteArray bytes = readWholeFile(args[2]);
        // For "abc\r\n" the line feed is at 4, left(4) is "abc\r", and removing the carriage
        // return leaves "abc". Without any line feed the whole file is the passphrase.
        const qsizetype end = bytes.indexOf('\n');
        passphrase = QString::fromUtf8(end < 0 ? bytes : bytes.left(end)).remove(u'\r');
        // Overwrites the file's bytes; this has to come after the conversion above, which still
        // reads them.
        bytes.fill('\0');
    } else if (args.size() != 1) {
        std::cerr << "usage: ostrel-tool key-info FILE [--passphrase-file F]\n";
        return 2;
    }
    // A key that cannot be read is a result of this command and goes to standard output with
    // status 1. An unreadable passphrase file throws before this block and is reported by main on
    // standard error instead.
    try {
        const QString text =
            ostrel::keyFileText(ostrel::readKeyFileBytes(QString::fromLocal8Bit(args[0])));
        const ostrel::SshKey key = ostrel::parsePrivateKeyFile(text, passphrase);
        // Type and fingerprint are both taken from the public blob, so no private part of the key
        // is printed.
        const ostrel::Bytes blob = ostrel::publicKeyBlob(key.get());
        std::cout << ostrel::keyTypeOfBlob(blob).toStdString() << ' '
                  << ostrel::fingerprintOfBlob(blob).toStdString() << '\n';
        return 0;
    } catch (...) {
        // The user's text of the error; it never quotes the file.
        std::cout << ostrel::keyImportErrorText(ostrel::englishTexts(), std::current_exception())
                         .toStdString()
                  << '\n';
        return 1;
    }
}

// Writes MANIFEST.sig: the Base64 Ed25519 signature of the manifest's bytes as they are,
// with the release key in KEYFILE (PEM, as `openssl genpkey -algorithm ed25519` makes it).
int signManifest(Args args) {
    const QByteArray pem = readWholeFile(args[0]);
    const QByteArray manifest = readWholeFile(args[1]);
    // The BIO reads straight from the memory of pem without copying it, so pem must outlive it and
    // stay unchanged; being declared earlier, it is destroyed later.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  BIO_free);
    // A failed BIO becomes a null key and is reported by the check below. With neither callback
    // nor user data, OpenSSL asks on the terminal for the passphrase of an encrypted PEM.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
        EVP_PKEY_free);
    // The type is checked because PEM_read_bio_PrivateKey also accepts other keys, such as RSA,
    // while the steps below are laid out for a 64-byte Ed25519 signature.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        std::cerr << "ostrel-tool: " << args[0] << " is not an Ed25519 private key\n";
        return 2;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    ostrel::Bytes signature(64);
    // Goes in as the room in the buffer and comes back as the number of bytes written.
    std::size_t length = signature.size();
    // The digest stays null because Ed25519 does its own hashing, and OpenSSL signs with it only
    // in one call over the whole message, not in updates. The order matters too: the context must
    // exist before it is initialised, and be initialised before it signs.
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(manifest.constData()),
                       std::size_t(manifest.size())) != 1 ||
        length != 64)
        throw std::runtime_error("signing failed");
    // The signature lands beside the manifest, so "update.json" gives "update.json.sig"; Truncate
    // replaces one left from an earlier run.
    QFile out(QString::fromLocal8Bit(args[1]) + QStringLiteral(".sig"));
    const QByteArray text = QByteArray::fromStdString(ostrel::base64Encode(signature)) + '\n';
    // write() may only fill QFile's buffer, so its count alone does not show that the data went
    // out; flush() brings a full disk or a similar error to light before success is returned.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size() ||
        !out.flush())
        throw std::runtime_error("cannot write " + out.fileName().toStdString());
    return 0;
}

// New commands go here.
const Command kCommands[] = {
    {"link-derive", "CODE",
     "the values a link code gives: normalised code, box id, box auth, auth hash, offer key (hex)",
     1, 1, linkDerive},
    {"import-ssh-config", "FILE",
     "the hosts an import of this OpenSSH client configuration adds, as JSON lines", 1, 1,
     importSshConfig},
    {"import-putty-reg", "FILE",
     "the hosts an import of this PuTTY registry export (.reg) adds, as JSON lines", 1, 1,
     importPuttyReg},
    {"key-info", "FILE [--passphrase-file F]",
     "the type and SHA256 fingerprint of a private key file, or why it cannot be read", 1, 3,
     keyInfo},
    {"sign-manifest", "KEYFILE MANIFEST",
     "signs an update manifest with an Ed25519 release key (PEM): writes MANIFEST.sig", 2, 2,
     signManifest},
};

// Stream and status come from the caller: help that was asked for goes to standard output with 0,
// help after a mistake to standard error with 2.
int usage(std::ostream& out, int status) {
    out << "usage: ostrel-tool COMMAND [ARGS…]\n\ncommands:\n";
    for (const Command& command : kCommands)
        out << "  " << command.name << ' ' << command.usage << "\n      " << command.summary
            << '\n';
    return status;
}

}  // namespace

// Finds the command by its exact name, checks the number of arguments and runs it. Status 2 stands
// for wrong usage and 1 for a command that threw; otherwise the command's own status is returned.
int main(int argc, char** argv) {
    if (argc < 2) return usage(std::cerr, 2);
    const std::string_view name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") return usage(std::cout, 0);
    for (const Command& command : kCommands) {
        if (command.name != name) continue;
        // argc is at least 2 here, so the difference cannot become negative and wrap around in the
        // cast; a command without arguments gets an empty span.
        const Args args(argv + 2, static_cast<std::size_t>(argc - 2));
        if (static_cast<int>(args.size()) < command.minArgs ||
            static_cast<int>(args.size()) > command.maxArgs) {
            std::cerr << "usage: ostrel-tool " << command.name << ' ' << command.usage << '\n';
            return 2;
        }
        // The last stop for errors such as those of readWholeFile; the command name in front tells
        // which command failed.
        try {
            return command.run(args);
        } catch (const std::exception& e) {
            std::cerr << "ostrel-tool " << command.name << ": " << e.what() << '\n';
            return 1;
        }
    }
    std::cerr << "ostrel-tool: unknown command " << name << "\n\n";
    return usage(std::cerr, 2);
}
