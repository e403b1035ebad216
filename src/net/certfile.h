// Certificate files read without a connection: expiry of a PEM file and the
// presence of the system's CA store, for the configuration check.
#pragma once

#include <cstddef>
#include <ctime>

#include "structs.h"

namespace vorn {

// The seconds from `at` until the first certificate of the PEM `file`
// expires (negative once it has) in `left`; false, with the reason in
// `why`, when the file cannot be read or holds no certificate.
bool tls_cert_file_expiry(const char* file, std::time_t at, long long* left, char* why,
                          std::size_t whylen);

// The seconds from `at` until the certificate the server of `bot`'s open
// TLS connection showed expires, in `left`; false when there is none.
bool tls_peer_expiry(const aBot* bot, std::time_t at, long long* left);

// True when OpenSSL's default CA store exists: the file or directory named
// by SSL_CERT_FILE or SSL_CERT_DIR, else the built-in ones.
bool tls_default_store_present();

}  // namespace vorn
