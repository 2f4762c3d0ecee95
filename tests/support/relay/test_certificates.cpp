/*
 * Builds a throwaway certificate authority and a server certificate signed by it, using OpenSSL,
 * and hands both to Qt as PEM text. Each certificate takes the same path: a new key, a bare
 * certificate around it, then issuer and extensions, and the signature last, because the signature
 * covers everything set before it. Failures caught by check() leave as std::runtime_error, and the
 * smart pointers free the OpenSSL objects on the way out.
 */
#include "support/relay/test_certificates.h"

#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace ostrel::test {

namespace {

// The free function is a template argument, so one deleter serves all three types. It must return
// void, which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

// `value` is in OpenSSL's configuration syntax. The context names issuer and subject because
// "hash" and "keyid" are worked out from those certificates; for the self-signed authority both
// are the same.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so `ext` is still ours to free; -1 appends it after the others.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The result has no issuer and no signature yet; the caller adds both.
CertPtr newCert(EVP_PKEY* key, const char* commonName, long serial) {
    CertPtr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past keeps the certificate valid for a clock slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

QByteArray certPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own memory, so the bytes are copied before `bio` is freed on
    // return.
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray keyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

}  // namespace

TestCertificates makeTestCertificates() {
    // Kept across calls, so certificates of one process differ in serial: 1 and 2 at first, then 3
    // and 4.
    static long serial = 1;
    KeyPtr caKey = newKey();
    CertPtr ca = newCert(caKey.get(), "Ostrel test CA", serial++);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The leaf's "keyid" below is taken from this identifier, so it must be on the authority
    // first.
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    KeyPtr leafKey = newKey();
    CertPtr leaf = newCert(leafKey.get(), "127.0.0.1", serial++);
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
    addExtension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(leaf.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0, "sign leaf");

    TestCertificates result;
    result.ca = QSslCertificate(certPem(ca.get()), QSsl::Pem);
    result.leaf = QSslCertificate(certPem(leaf.get()), QSsl::Pem);
    result.leafKey = QSslKey(keyPem(leafKey.get()), QSsl::Ec, QSsl::Pem);
    // Qt reports unreadable PEM as a null object, not an error, hence this check.
    check(!result.ca.isNull() && !result.leaf.isNull() && !result.leafKey.isNull(), "Qt import");
    return result;
}

QSslConfiguration serverConfiguration(const TestCertificates& certificates) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificates.leaf);
    config.setPrivateKey(certificates.leafKey);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

}  // namespace ostrel::test
