// Certificates made by the tests themselves with the OpenSSL API: a CA,
// server and client certificates it issues (with their subjectAltName), PEM
// texts and SHA-256 fingerprints.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vorn::test {

// Makes EC P-256 keys and signed X.509 certificates in memory through OpenSSL. A Credential owns
// one key and its certificate through unique_ptr deleters and turns them into PEM text or a
// fingerprint. TestCa builds a self-signed Credential in its constructor, and issue() hands it to
// make_cert() as the issuer, so an issued certificate chains to that CA. make_cert() fills in
// names and extensions first and signs last, since the signature covers both.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// A key and its certificate.
struct Credential {
    Pkey key;
    Cert cert;

    std::string cert_pem() const {
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, cert.get());
        return drain(b);
    }
    std::string key_pem() const {
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        return drain(b);
    }
    // "AB:CD:..." (64 hex digits) of the certificate's DER.
    std::string fingerprint() const {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        X509_digest(cert.get(), EVP_sha256(), md, &n);
        std::string out;
        char hex[4];
        for (unsigned i = 0; i < n; i++) {
            // No colon before the first byte: SHA-256 gives n = 32, so the text has 64 digits and
            // 31 colons, 95 characters.
            std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
            out += hex;
        }
        return out;
    }

private:
    // Takes over the BIO and frees it. The data lies in the BIO's own buffer without a closing
    // NUL, so it is copied by length before the free.
    static std::string drain(BIO* b) {
        char* data = nullptr;
        long n = BIO_get_mem_data(b, &data);
        std::string s(data, static_cast<std::size_t>(n));
        BIO_free(b);
        return s;
    }
};

inline Pkey new_key() { return Pkey(EVP_EC_gen("P-256")); }

// Builds the extension from its text form; one that OpenSSL cannot build is left out.
// X509_add_ext() stores a copy, so ext is still owned and freed here.
inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The value "hash" is worked out from the key of cert and "keyid" from the issuer's key
    // identifier, so the context needs both certificates.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext != nullptr) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// A certificate for `cn` with key `key`, signed by `issuer` (or by itself).
inline Cert make_cert(const std::string& cn, EVP_PKEY* key, const Credential* issuer,
                      const std::string& san, bool ca) {
    // Shared by all calls in the process, so that certificates of one issuer differ in their
    // serial numbers.
    static long serial = 1;
    Cert cert(X509_new());
    // Version numbers count from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Quillvorn tests"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Without an issuer the certificate is its own signer, so its subject must be complete before
    // it is copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer->cert.get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
    }
    // Hashes the public key, which must therefore be set already; certificates issued later refer
    // to this identifier through "keyid".
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
    if (!san.empty()) add_ext(cert.get(), signer, NID_subject_alt_name, san.c_str());
    X509_sign(cert.get(), issuer != nullptr ? issuer->key.get() : key, EVP_sha256());
    return cert;
}

// A certificate authority of the tests.
class TestCa {
public:
    explicit TestCa(const std::string& name) {
        // The key comes first: with no issuer, make_cert() both puts it into the certificate and
        // signs with it.
        self_.key = new_key();
        self_.cert = make_cert(name, self_.key.get(), nullptr, "", true);
    }
    // A certificate for `cn` with the subjectAltName `san`
    // ("DNS:irc.test,IP:127.0.0.1").
    Credential issue(const std::string& cn, const std::string& san) const {
        Credential c;
        c.key = new_key();
        c.cert = make_cert(cn, c.key.get(), &self_, san, false);
        return c;
    }
    const Credential& self() const { return self_; }

private:
    Credential self_;
};

// RFC 7919's ffdhe2048 group, so that ngircd (GnuTLS) does not spend its
// start making DH parameters.
inline constexpr const char* kFfdhe2048 =
    "-----BEGIN DH PARAMETERS-----\n"
    "MIIBCAKCAQEA//////////+t+FRYortKmq/cViAnPTzx2LnFg84tNpWp4TZBFGQz\n"
    "+8yTnc4kmz75fS/jY2MMddj2gbICrsRhetPfHtXV/WVhJDP1H18GbtCFY2VVPe0a\n"
    "87VXE15/V8k1mE8McODmi3fipona8+/och3xWKE2rec1MKzKT0g6eXq8CrGCsyT7\n"
    "YdEIqUuyyOP7uWrat2DX9GgdT0Kj3jlN9K5W7edjcrsZCwenyO4KbXCeAvzhzffi\n"
    "7MA0BM0oNC9hkXL+nOmFg/+OTxIy7vKBg8P+OxtMb61zO7X8vC7CIAXFjvGDfRaD\n"
    "ssbzSibBsu/6iGtCOGEoXJf//////////wIBAg==\n"
    "-----END DH PARAMETERS-----\n";

}  // namespace vorn::test
