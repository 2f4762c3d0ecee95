#include "core/import/key_parts.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <memory>

#include "core/keys/key_errors.h"

namespace ostrel {

namespace {

[[noreturn]] void formatError(const char* detail) {
    throw KeyFormatError(QString::fromUtf8(detail));
}

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

Bn bnOf(ByteView bytes) {
    Bn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn) throw std::bad_alloc();
    return bn;
}

Bn newBn() {
    Bn bn(BN_new());
    if (!bn) throw std::bad_alloc();
    return bn;
}

Bytes bytesOf(const BIGNUM* bn) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

struct Curve {
    const char* name;   // in SSH names, e.g. "nistp256"
    const char* group;  // in OpenSSL names
    int nid;
};
constexpr Curve kCurves[] = {
    {"nistp256", "P-256", NID_X9_62_prime256v1},
    {"nistp384", "P-384", NID_secp384r1},
    {"nistp521", "P-521", NID_secp521r1},
};

const Curve* curveNamed(std::string_view name) {
    for (const Curve& curve : kCurves)
        if (name == curve.name) return &curve;
    return nullptr;
}

// The key as libssh reads it from text we made; the text is wiped.
SshKey importOwnText(std::string& text) {
    SshKey key = importPrivateKeyText(text);
    secureWipe(text);
    if (!key) formatError("unreadable key");
    return key;
}

// A PKCS#8 PEM of an OpenSSL key, read back by libssh.
SshKey sshKeyFromPkey(EVP_PKEY* pkey) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        formatError("unreadable key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::string text(data, static_cast<std::size_t>(size));
    return importOwnText(text);
}

Pkey pkeyFromParams(const char* type, OSSL_PARAM_BLD* bld) {
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        ERR_clear_error();
        formatError("unreadable key");
    }
    return Pkey(raw);
}

SshKey ed25519Key(const KeyParts& parts) {
    if (parts.publicKey.size() != 32 || parts.secret.size() != 32) formatError("ed25519 key size");
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, parts.secret.data(), 32));
    std::uint8_t derived[32];
    std::size_t length = sizeof derived;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), derived, &length) != 1 || length != 32) {
        ERR_clear_error();
        formatError("unreadable key");
    }
    if (!constantTimeEqual(ByteView(derived, 32), parts.publicKey))
        formatError("public key does not match");

    // libssh cannot make an Ed25519 key from raw bytes: it reads the unencrypted
    // openssh-key-v1 text that ssh-keygen would write.
    Bytes publicBlob;
    appendString(publicBlob, asBytes("ssh-ed25519"));
    appendString(publicBlob, parts.publicKey);

    Bytes section;
    const Bytes check = randomBytes(4);
    section.insert(section.end(), check.begin(), check.end());
    section.insert(section.end(), check.begin(), check.end());
    appendString(section, asBytes("ssh-ed25519"));
    appendString(section, parts.publicKey);
    Bytes secret = parts.secret;
    secret.insert(secret.end(), parts.publicKey.begin(), parts.publicKey.end());
    appendString(section, secret);
    secureWipe(secret);
    appendString(section, asBytes(parts.comment));
    for (std::uint8_t pad = 1; section.size() % 8 != 0; ++pad) section.push_back(pad);

    const std::string_view magic("openssh-key-v1\0", 15);
    Bytes container(magic.begin(), magic.end());
    appendString(container, asBytes("none"));  // cipher
    appendString(container, asBytes("none"));  // key derivation
    appendString(container, {});               // key derivation options
    appendU32(container, 1);                   // number of keys
    appendString(container, publicBlob);
    appendString(container, section);
    secureWipe(section);

    std::string body = base64Encode(container);
    secureWipe(container);
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < body.size(); i += 70) text.append(body, i, 70).append(1, '\n');
    text += "-----END OPENSSH PRIVATE KEY-----\n";
    secureWipe(body);
    return importOwnText(text);
}

SshKey rsaKey(const KeyParts& parts) {
    Bn n = bnOf(parts.n), e = bnOf(parts.e), d = bnOf(parts.d), p = bnOf(parts.p),
       q = bnOf(parts.q);
    const int bits = BN_num_bits(n.get());
    // OpenSSH's own bounds; the upper one also keeps the arithmetic here cheap.
    if (bits < 1024 || bits > 16384) formatError("RSA key size");

    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
    Bn product = newBn(), p1 = newBn(), q1 = newBn(), dmp1 = newBn(), dmq1 = newBn(),
       check = newBn();
    if (!ctx) throw std::bad_alloc();
    auto consistent = [&] {
        if (!BN_is_odd(e.get()) || BN_is_one(e.get()) || BN_cmp(d.get(), n.get()) >= 0 ||
            BN_is_zero(d.get()) || BN_cmp(p.get(), BN_value_one()) <= 0 ||
            BN_cmp(q.get(), BN_value_one()) <= 0)
            return false;
        if (!BN_mul(product.get(), p.get(), q.get(), ctx.get()) ||
            BN_cmp(product.get(), n.get()) != 0)
            return false;
        if (!BN_sub(p1.get(), p.get(), BN_value_one()) ||
            !BN_sub(q1.get(), q.get(), BN_value_one()))
            return false;
        // e·d ≡ 1 modulo p − 1 and modulo q − 1: d really is the private exponent of e.
        if (!BN_mod(dmp1.get(), d.get(), p1.get(), ctx.get()) ||
            !BN_mod(dmq1.get(), d.get(), q1.get(), ctx.get()))
            return false;
        if (!BN_mod_mul(check.get(), e.get(), dmp1.get(), p1.get(), ctx.get()) ||
            !BN_is_one(check.get()))
            return false;
        if (!BN_mod_mul(check.get(), e.get(), dmq1.get(), q1.get(), ctx.get()) ||
            !BN_is_one(check.get()))
            return false;
        return true;
    };
    if (!consistent()) {
        ERR_clear_error();
        formatError("inconsistent RSA key");
    }
    Bn iqmp(BN_mod_inverse(nullptr, q.get(), p.get(), ctx.get()));
    if (!iqmp) {
        ERR_clear_error();
        formatError("inconsistent RSA key");
    }

    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
        throw std::bad_alloc();
    Pkey pkey = pkeyFromParams("RSA", bld.get());
    return sshKeyFromPkey(pkey.get());
}

SshKey ecdsaKey(const KeyParts& parts) {
    const Curve* curve = curveNamed(parts.curve);
    if (!curve) formatError("unknown curve");
    if (parts.type != std::string("ecdsa-sha2-") + curve->name) formatError("public key type");

    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(curve->nid));
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
    if (!group || !ctx) throw std::bad_alloc();
    std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
    std::unique_ptr<EC_POINT, PointFree> derived(EC_POINT_new(group.get()));
    if (!point || !derived) throw std::bad_alloc();
    // The point must be uncompressed (as SSH sends it) and on the curve.
    if (parts.publicKey.empty() || parts.publicKey[0] != 0x04 ||
        EC_POINT_oct2point(group.get(), point.get(), parts.publicKey.data(), parts.publicKey.size(),
                           ctx.get()) != 1) {
        ERR_clear_error();
        formatError("public key does not match");
    }
    Bn scalar = bnOf(parts.secret);
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        formatError("inconsistent ECDSA key");
    if (EC_POINT_mul(group.get(), derived.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_cmp(group.get(), point.get(), derived.get(), ctx.get()) != 0) {
        ERR_clear_error();
        formatError("public key does not match");
    }

    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->group, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                          parts.publicKey.data(), parts.publicKey.size()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()))
        throw std::bad_alloc();
    Pkey pkey = pkeyFromParams("EC", bld.get());
    return sshKeyFromPkey(pkey.get());
}

Bytes bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || !raw) {
        ERR_clear_error();
        formatError("incomplete key");
    }
    Bn bn(raw);
    return bytesOf(bn.get());
}

}  // namespace

std::uint32_t WireReader::u32() {
    const ByteView b = bytes(4);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

ByteView WireReader::string() {
    return bytes(u32());
}

ByteView WireReader::mpint() {
    ByteView value = string();
    if (!value.empty() && (value[0] & 0x80)) formatError("negative number");
    while (!value.empty() && value[0] == 0) value = value.subspan(1);
    return value;
}

ByteView WireReader::bytes(std::size_t count) {
    if (count > remaining()) formatError("truncated");
    const ByteView out = data_.subspan(pos_, count);
    pos_ += count;
    return out;
}

void appendMpint(Bytes& out, ByteView unsignedBytes) {
    while (!unsignedBytes.empty() && unsignedBytes[0] == 0)
        unsignedBytes = unsignedBytes.subspan(1);
    const bool pad = !unsignedBytes.empty() && (unsignedBytes[0] & 0x80);
    appendU32(out, static_cast<std::uint32_t>(unsignedBytes.size() + (pad ? 1 : 0)));
    if (pad) out.push_back(0);
    out.insert(out.end(), unsignedBytes.begin(), unsignedBytes.end());
}

KeyParts::~KeyParts() {
    for (Bytes* bytes : {&publicKey, &secret, &n, &e, &d, &p, &q}) secureWipe(*bytes);
}

QString shownValue(std::string_view value) {
    QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    if (text.size() > 40) text = text.left(39) + u'…';
    return text;
}

bool isSupportedKeyType(const std::string& type) {
    if (type == "ssh-ed25519" || type == "ssh-rsa") return true;
    for (const Curve& curve : kCurves)
        if (type == std::string("ecdsa-sha2-") + curve.name) return true;
    return false;
}

KeyParts readOpensshKeyFields(const std::string& type, WireReader& reader) {
    if (!isSupportedKeyType(type))
        throw KeyFormatError(QStringLiteral("key type ") + shownValue(type));
    KeyParts parts;
    parts.type = type;
    auto copy = [](ByteView view) { return Bytes(view.begin(), view.end()); };
    if (type == "ssh-ed25519") {
        parts.publicKey = copy(reader.string());
        const ByteView secret = reader.string();
        // The private string is the seed followed by the public key again.
        if (parts.publicKey.size() != 32 || secret.size() != 64) formatError("ed25519 key size");
        if (!std::equal(secret.begin() + 32, secret.end(), parts.publicKey.begin()))
            formatError("public key does not match");
        parts.secret = copy(secret.first(32));
    } else if (type == "ssh-rsa") {
        parts.n = copy(reader.mpint());
        parts.e = copy(reader.mpint());
        parts.d = copy(reader.mpint());
        reader.mpint();  // iqmp: worked out again from p and q
        parts.p = copy(reader.mpint());
        parts.q = copy(reader.mpint());
    } else {
        parts.curve = reader.text();
        parts.publicKey = copy(reader.string());
        parts.secret = copy(reader.mpint());
    }
    return parts;
}

KeyParts keyPartsFromEvp(EVP_PKEY* key) {
    KeyParts parts;
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_ED25519: {
            parts.type = "ssh-ed25519";
            parts.publicKey.resize(32);
            parts.secret.resize(32);
            std::size_t publicLength = 32;
            std::size_t secretLength = 32;
            if (EVP_PKEY_get_raw_public_key(key, parts.publicKey.data(), &publicLength) != 1 ||
                EVP_PKEY_get_raw_private_key(key, parts.secret.data(), &secretLength) != 1 ||
                publicLength != 32 || secretLength != 32) {
                ERR_clear_error();
                formatError("incomplete key");
            }
            return parts;
        }
        case EVP_PKEY_RSA:
            parts.type = "ssh-rsa";
            parts.n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
            parts.e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
            parts.d = bnParam(key, OSSL_PKEY_PARAM_RSA_D);
            parts.p = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
            parts.q = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
            return parts;
        case EVP_PKEY_EC: {
            char group[64] = {};
            std::size_t groupLength = 0;
            if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                               &groupLength) != 1) {
                ERR_clear_error();
                formatError("unknown curve");
            }
            const Curve* curve = nullptr;
            for (const Curve& c : kCurves)
                if (OBJ_txt2nid(group) == c.nid || EC_curve_nist2nid(group) == c.nid) curve = &c;
            if (!curve) throw KeyFormatError(QStringLiteral("curve ") + shownValue(group));
            parts.curve = curve->name;
            parts.type = std::string("ecdsa-sha2-") + curve->name;
            // Always the uncompressed point, whatever form the file used.
            EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                           OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
            std::uint8_t point[160];
            std::size_t pointLength = 0;
            if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                                &pointLength) != 1) {
                ERR_clear_error();
                formatError("incomplete key");
            }
            parts.publicKey.assign(point, point + pointLength);
            parts.secret = bnParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
            return parts;
        }
        case EVP_PKEY_DSA: formatError("key type ssh-dss");
        case EVP_PKEY_ED448: formatError("key type ssh-ed448");
        default: {
            const char* name = EVP_PKEY_get0_type_name(key);
            throw KeyFormatError(QStringLiteral("key type ") + shownValue(name ? name : "unknown"));
        }
    }
}

SshKey keyPairFromParts(const KeyParts& parts) {
    if (parts.type == "ssh-ed25519") return ed25519Key(parts);
    if (parts.type == "ssh-rsa") return rsaKey(parts);
    if (parts.type.starts_with("ecdsa-sha2-")) return ecdsaKey(parts);
    throw KeyFormatError(QStringLiteral("key type ") + shownValue(parts.type));
}

}  // namespace ostrel
