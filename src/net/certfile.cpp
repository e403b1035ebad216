// Certificate files read without a connection.
#include "net/certfile.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/tls.h"

namespace vorn {

namespace {

bool exists(const char* path) {
    struct stat st {};
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0;
}

}  // namespace

bool tls_cert_file_expiry(const char* file, std::time_t at, long long* left, char* why,
                          std::size_t whylen) {
    std::FILE* fp = std::fopen(file, "r");
    if (fp == nullptr) {
        std::snprintf(why, whylen, "%s", std::strerror(errno));
        return false;
    }
    X509* cert = PEM_read_X509(fp, nullptr, nullptr, nullptr);
    std::fclose(fp);
    ERR_clear_error();
    if (cert == nullptr) {
        std::snprintf(why, whylen, "no PEM certificate in it");
        return false;
    }
    struct tm until {};
    const bool ok = ASN1_TIME_to_tm(X509_get0_notAfter(cert), &until) == 1;
    X509_free(cert);
    if (!ok) {
        std::snprintf(why, whylen, "the certificate's expiry date cannot be read");
        return false;
    }
    *left = static_cast<long long>(::timegm(&until)) - static_cast<long long>(at);
    return true;
}

bool tls_peer_expiry(const aBot* bot, std::time_t at, long long* left) {
    if (!tls_active(bot) || bot->tls->state != TLS_OPEN) return false;
    const X509* cert = SSL_get0_peer_certificate(bot->tls->ssl);
    struct tm until {};
    if (cert == nullptr || ASN1_TIME_to_tm(X509_get0_notAfter(cert), &until) != 1) return false;
    *left = static_cast<long long>(::timegm(&until)) - static_cast<long long>(at);
    return true;
}

bool tls_default_store_present() {
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    if (file != nullptr || dir != nullptr) return exists(file) || exists(dir);
    return exists(X509_get_default_cert_file()) || exists(X509_get_default_cert_dir());
}

}  // namespace vorn
