// TLS with OpenSSL 3: the client context of server connections, one
// connection per bot (non-blocking handshake, verification, pin), reads,
// ordered writes, the client certificate; and the link network's context
// with one connection per link socket, found by its descriptor.
#include "net/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/debug.h"
#include "core/function.h"
#include "core/tracked.h"
#include "global.h"
#include "net/socket.h"

namespace vorn {

namespace {

// The last OpenSSL error as text (its queue is cleared).
const char* ssl_reason(char* buf, std::size_t size) {
    unsigned long e = ERR_get_error();
    if (e == 0) {
        stringcpy(buf, "no further detail", size);
    } else {
        ERR_error_string_n(e, buf, size);
    }
    ERR_clear_error();
    return buf;
}

aTls* tls_of(aBot* bot) {
    if (bot->tls == nullptr) bot->tls = new aTls{};
    return bot->tls;
}

bool is_ip_literal(const char* host) {
    unsigned char buf[sizeof(struct in6_addr)];
    return ::inet_pton(AF_INET, host, buf) == 1 || ::inet_pton(AF_INET6, host, buf) == 1;
}

// Notes the first verification failure of a handshake (the certificate's
// subject and the error) for the log; the verdict stays OpenSSL's.
int verify_note(int ok, X509_STORE_CTX* store) {
    if (ok) return ok;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    aBot* bot = ssl != nullptr ? static_cast<aBot*>(SSL_get_app_data(ssl)) : nullptr;
    if (bot == nullptr || bot->tls == nullptr || bot->tls->verr != 0) return ok;
    bot->tls->verr = X509_STORE_CTX_get_error(store);
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (cert != nullptr) {
        X509_NAME_oneline(X509_get_subject_name(cert), bot->tls->subject,
                          static_cast<int>(sizeof bot->tls->subject));
    } else {
        stringcpy(bot->tls->subject, "(none)");
    }
    return ok;
}

// The client context of every TLS server connection, made at first use.
SSL_CTX* context() {
    if (tls_ctx != nullptr) return tls_ctx;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Output may wait in the queue and be written from there in parts.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A server that closes without close_notify ends the stream as usual.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    int loaded = tls_cafile[0] != '\0'
                     ? SSL_CTX_load_verify_locations(ctx, tls_cafile, nullptr)
                     : SSL_CTX_set_default_verify_paths(ctx);  // SSL_CERT_FILE, SSL_CERT_DIR
    if (loaded != 1) {
        char why[256];
        debug("[TLS] cannot load the trust store: %s\n", ssl_reason(why, sizeof why));
    }
    tls_ctx = ctx;
    return ctx;
}

// The SHA-256 fingerprint of the peer's certificate into md, and as
// "AB:CD:..." into seen; false when the peer showed none.
bool peer_digest(SSL* ssl, unsigned char md[32], char* seen, std::size_t seenlen) {
    X509* peer = SSL_get0_peer_certificate(ssl);
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (seen != nullptr) stringcpy(seen, "(no certificate)", seenlen);
    if (peer == nullptr || X509_digest(peer, EVP_sha256(), buf, &mdlen) != 1 || mdlen != 32)
        return false;
    std::memcpy(md, buf, 32);
    if (seen == nullptr) return true;
    std::size_t o = 0;
    for (unsigned i = 0; i < mdlen && o + 3 < seenlen; i++) {
        std::snprintf(seen + o, seenlen - o, "%s%02X", i != 0 ? ":" : "", md[i]);
        o += i != 0 ? 3 : 2;
    }
    return true;
}

// SHA-256 of the peer's certificate matches the entry's pin.
bool pin_matches(SSL* ssl, const aServer* sp, char* seen, std::size_t seenlen) {
    unsigned char md[32];
    return peer_digest(ssl, md, seen, seenlen) && std::memcmp(md, sp->pin, 32) == 0;
}

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void free_outq(TlsConn* t) {
    MyFree(&t->outq);
    t->outlen = 0;
}

// ---------------------------------------------------------------- one TLS connection
// The reads, ordered writes and end that server and link connections
// share; `sock` only names the connection in the log.

int conn_flush(TlsConn* t, int sock) {
    if (t->ssl == nullptr) return -1;
    while (t->outlen > 0 && t->state == TLS_OPEN) {
        std::size_t done = 0;
        ERR_clear_error();
        int r = SSL_write_ex(t->ssl, t->outq, t->outlen, &done);
        if (r == 1) {
            std::memmove(t->outq, t->outq + done, t->outlen - done);
            t->outlen -= done;
            continue;
        }
        int e = SSL_get_error(t->ssl, r);
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
            t->want_write = e == SSL_ERROR_WANT_WRITE;
            return 0;
        }
        char why[256];
        debug("[TLS] {%i} write failed: %s\n", sock, ssl_reason(why, sizeof why));
        return -1;
    }
    if (t->outlen == 0) t->want_write = 0;
    return 0;
}

ssize_t conn_read(TlsConn* t, int sock, char* buf, std::size_t n) {
    if (t->ssl == nullptr || t->state != TLS_OPEN) {
        errno = EBADF;
        return -1;
    }
    if (t->outlen > 0 && conn_flush(t, sock) < 0) {
        errno = EIO;
        return -1;
    }
    std::size_t got = 0;
    const int saved_errno = errno;  // OpenSSL clears errno; data leaves it as it was, like read()
    ERR_clear_error();
    int r = SSL_read_ex(t->ssl, buf, n, &got);
    if (r == 1) {
        errno = saved_errno;
        t->drained = 0;
        t->want_write = 0;
        return static_cast<ssize_t>(got);
    }
    int e = SSL_get_error(t->ssl, r);
    t->drained = 1;
    switch (e) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            t->want_write = e == SSL_ERROR_WANT_WRITE;
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_ZERO_RETURN:
            debug("[TLS] {%i} end of stream\n", sock);
            return 0;
        default: {
            int err = errno;
            char why[256];
            debug("[TLS] {%i} read failed: %s (errno = %i)\n", sock, ssl_reason(why, sizeof why),
                  err);
            errno = (err != 0 && err != EAGAIN && err != EINTR) ? err : EIO;
            return -1;
        }
    }
}

ssize_t conn_write(TlsConn* t, int sock, const char* data, std::size_t len) {
    if (t->ssl == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Output keeps its order: behind what waits, and behind the handshake.
    if (t->outlen + len > TLS_OUTQ_MAX) {
        debug("[TLS] {%i} output queue full\n", sock);
        errno = ENOBUFS;
        return -1;
    }
    if (t->outq == nullptr) t->outq = static_cast<char*>(MyMalloc(TLS_OUTQ_MAX));
    std::memcpy(t->outq + t->outlen, data, len);
    t->outlen += len;
    if (t->state == TLS_OPEN && conn_flush(t, sock) < 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(len);
}

void conn_close(TlsConn* t, int sock, bool notify) {
    if (t->ssl != nullptr) {
        if (notify && t->state == TLS_OPEN) {
            conn_flush(t, sock);
            SSL_shutdown(t->ssl);  // one try: the socket goes to the lingering close
        }
        SSL_free(t->ssl);
        t->ssl = nullptr;
    }
    ERR_clear_error();
    free_outq(t);
    t->state = TLS_NONE;
    t->want_write = 0;
    t->drained = 1;
}

}  // namespace

// ---------------------------------------------------------------- configuration

namespace {

// Reads a PEM file holding a certificate and its private key: true with
// both (the caller frees them), else false with the reason in why.
bool read_pem_pair(const char* file, X509** certp, EVP_PKEY** keyp, char* why, std::size_t whylen) {
    FILE* f = std::fopen(file, "r");
    if (f == nullptr) {
        std::snprintf(why, whylen, "cannot read it (%s)", std::strerror(errno));
        return false;
    }
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::rewind(f);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ERR_clear_error();
    bool ok = false;
    if (cert == nullptr) {
        stringcpy(why, "no certificate in it", whylen);
    } else if (key == nullptr) {
        stringcpy(why, "no private key in it", whylen);
    } else if (X509_check_private_key(cert, key) != 1) {
        stringcpy(why, "the key does not belong to the certificate", whylen);
    } else {
        ok = true;
    }
    ERR_clear_error();
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        return false;
    }
    *certp = cert;
    *keyp = key;
    return true;
}

}  // namespace

bool tls_load_clientcert(aBot* bot, const char* file, char* why, std::size_t whylen) {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (!read_pem_pair(file, &cert, &key, why, whylen)) return false;
    aTls* t = tls_of(bot);
    X509_free(t->cert);
    EVP_PKEY_free(t->key);
    t->cert = cert;
    t->key = key;
    stringcpy(t->certfile, file);
    return true;
}

bool tls_has_clientcert(const aBot* bot) {
    return bot->tls != nullptr && bot->tls->cert != nullptr;
}

bool tls_set_cafile(const char* file, char* why, std::size_t whylen) {
    X509_STORE* store = X509_STORE_new();
    bool ok = store != nullptr && X509_STORE_load_file(store, file) == 1;
    X509_STORE_free(store);
    if (!ok) {
        ssl_reason(why, whylen);
        return false;
    }
    stringcpy(tls_cafile, file);
    SSL_CTX_free(tls_ctx);  // made again with the new trust
    tls_ctx = nullptr;
    return true;
}

bool tls_parse_fingerprint(const char* text, unsigned char pin[32]) {
    int n = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == ':') continue;
        int hi = hexval(*p);
        int lo = p[1] != '\0' ? hexval(p[1]) : -1;
        if (hi < 0 || lo < 0 || n == 32) return false;
        pin[n++] = static_cast<unsigned char>(hi * 16 + lo);
        p++;
    }
    return n == 32;
}

int tls_fingerprint_option(const char* word, const char* next, unsigned char pin[32]) {
    if (word == nullptr) return 0;
    const char* hex = nullptr;
    int used = 0;
    if (Strcasecmp(word, "fingerprint") == 0) {
        hex = next;
        used = 2;
    } else if (strncasecmp(word, "fingerprint=", 12) == 0) {
        hex = word + 12;
        used = 1;
    } else {
        return 0;
    }
    return hex != nullptr && tls_parse_fingerprint(hex, pin) ? used : -1;
}

// ---------------------------------------------------------------- one connection

bool tls_begin(aBot* bot, const aServer* sp) {
    aTls* t = tls_of(bot);
    tls_close(bot, false);
    SSL_CTX* ctx = context();
    SSL* ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
    char why[256];
    if (ssl == nullptr || SSL_set_fd(ssl, bot->sock) != 1) {
        debug("[TLS] {%i} cannot make a TLS connection: %s\n", bot->sock,
              ssl_reason(why, sizeof why));
        SSL_free(ssl);
        return false;
    }
    SSL_set_app_data(ssl, bot);
    char host[NAMEBUF];
    bare_host(sp->name, host, sizeof host);
    if (is_ip_literal(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
    } else {
        SSL_set_tlsext_host_name(ssl, host);
        SSL_set1_host(ssl, host);
    }
    if (sp->noverify) {
        debug("[TLS] {%i} WARNING: the certificate of %s:%i is not verified (noverify)\n",
              bot->sock, sp->name, sp->port);
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    } else if (sp->haspin) {
        // The pin is the whole trust: checked once the handshake is done.
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    } else {
        SSL_set_verify(ssl, SSL_VERIFY_PEER, verify_note);
    }
    if (t->cert != nullptr &&
        (SSL_use_certificate(ssl, t->cert) != 1 || SSL_use_PrivateKey(ssl, t->key) != 1)) {
        debug("[TLS] {%i} client certificate %s not used: %s\n", bot->sock, t->certfile,
              ssl_reason(why, sizeof why));
    }
    t->ssl = ssl;
    t->state = TLS_CONNECTING;
    t->want_write = 1;
    t->drained = 1;
    t->verr = 0;
    t->subject[0] = '\0';
    return true;
}

void tls_connected(aBot* bot) {
    if (!tls_connecting(bot)) return;
    bot->tls->state = TLS_HANDSHAKE;
}

int tls_handshake(aBot* bot) {
    aTls* t = bot->tls;
    if (t == nullptr || t->ssl == nullptr) return -1;
    aServer* sp = find_server(bot->server);
    ERR_clear_error();
    int r = SSL_connect(t->ssl);
    char why[256];
    if (r == 1) {
        if (sp != nullptr && sp->haspin && !sp->noverify) {
            char seen[100];
            if (!pin_matches(t->ssl, sp, seen, sizeof seen)) {
                debug(
                    "[TLS] {%i} certificate of %s:%i refused: fingerprint %s is not the pinned "
                    "one\n",
                    bot->sock, sp->name, sp->port, seen);
                sp->err = SERR_TLS_UNTRUSTED;
                return -1;
            }
        }
        t->state = TLS_OPEN;
        t->want_write = 0;
        t->drained = 0;  // the server's first lines may have come with the handshake
        debug("[TLS] {%i} %s with %s\n", bot->sock, SSL_get_version(t->ssl),
              SSL_get_cipher_name(t->ssl));
        return 1;
    }
    int e = SSL_get_error(t->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        t->want_write = e == SSL_ERROR_WANT_WRITE;
        return 0;
    }
    const char* name = sp != nullptr ? sp->name : "?";
    int port = sp != nullptr ? sp->port : 0;
    long verdict = SSL_get_verify_result(t->ssl);
    if (t->verr != 0 ||
        (verdict != X509_V_OK && !(sp != nullptr && (sp->noverify || sp->haspin)))) {
        int v = t->verr != 0 ? t->verr : static_cast<int>(verdict);
        debug("[TLS] {%i} certificate of %s:%i refused: %s (subject %s)\n", bot->sock, name, port,
              X509_verify_cert_error_string(v), t->subject[0] != '\0' ? t->subject : "(none)");
        bool name_fault = v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH;
        if (sp != nullptr) sp->err = name_fault ? SERR_TLS_NAME : SERR_TLS_UNTRUSTED;
    } else {
        int err = errno;
        debug("[TLS] {%i} handshake with %s:%i failed: %s (errno = %i)\n", bot->sock, name, port,
              ssl_reason(why, sizeof why), err);
        if (sp != nullptr) sp->err = SERR_TLS_FAILED;
    }
    ERR_clear_error();
    return -1;
}

bool tls_active(const aBot* bot) { return bot->tls != nullptr && bot->tls->ssl != nullptr; }

bool tls_connecting(const aBot* bot) {
    return tls_active(bot) && bot->tls->state == TLS_CONNECTING;
}

bool tls_handshaking(const aBot* bot) {
    return tls_active(bot) && bot->tls->state == TLS_HANDSHAKE;
}

bool tls_wants_write(const aBot* bot) {
    if (!tls_active(bot)) return false;
    return bot->tls->want_write || bot->tls->outlen > 0;
}

bool tls_has_pending(const aBot* bot) {
    return tls_active(bot) && bot->tls->state == TLS_OPEN && !bot->tls->drained &&
           SSL_has_pending(bot->tls->ssl) == 1;
}

ssize_t tls_read(aBot* bot, char* buf, std::size_t n) {
    if (bot->tls == nullptr) {
        errno = EBADF;
        return -1;
    }
    return conn_read(bot->tls, bot->sock, buf, n);
}

int tls_flush(aBot* bot) {
    if (bot->tls == nullptr) return -1;
    return conn_flush(bot->tls, bot->sock);
}

ssize_t tls_write(aBot* bot, const char* data, std::size_t len) {
    if (bot->tls == nullptr) {
        errno = EBADF;
        return -1;
    }
    return conn_write(bot->tls, bot->sock, data, len);
}

void tls_close(aBot* bot, bool notify) {
    if (bot->tls != nullptr) conn_close(bot->tls, bot->sock, notify);
}

void tls_free(aBot* bot) {
    aTls* t = bot->tls;
    if (t == nullptr) return;
    tls_close(bot, false);
    X509_free(t->cert);
    EVP_PKEY_free(t->key);
    delete t;
    bot->tls = nullptr;
}

void touch_tls(const aBot* bot) {
    if (bot->tls == nullptr) return;
    memtouch(bot->tls);
    memtouch(bot->tls->outq);
}

// ---------------------------------------------------------------- the link network

namespace {

// Every certificate is taken at the handshake: the trust of a link is the
// fingerprint pinned on the peer's entry, checked once the peer is known.
int accept_any(int, X509_STORE_CTX*) { return 1; }

// A context for the link network showing `file`'s certificate and key (none
// when `file` is empty); null, with the reason in why, when they cannot be used.
SSL_CTX* new_link_context(const char* file, char* why, std::size_t whylen) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (ctx == nullptr) {
        ssl_reason(why, whylen);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
    static const unsigned char sid[] = "vorn-link";
    SSL_CTX_set_session_id_context(ctx, sid, sizeof sid - 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, accept_any);
    if (file[0] != '\0' && (SSL_CTX_use_certificate_chain_file(ctx, file) != 1 ||
                            SSL_CTX_use_PrivateKey_file(ctx, file, SSL_FILETYPE_PEM) != 1 ||
                            SSL_CTX_check_private_key(ctx) != 1)) {
        ssl_reason(why, whylen);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

// The context of every link-network connection, both sides, showing
// LINKCERT (when loaded) and asking the peer for its own.
SSL_CTX* link_context() {
    if (tls_link_ctx == nullptr) {
        char why[256];
        tls_link_ctx = new_link_context(tls_linkcert, why, sizeof why);
        if (tls_link_ctx == nullptr) debug("[TLS] no link context: %s\n", why);
    }
    return tls_link_ctx;
}

unsigned long inode_of(int sock) {
    struct stat st {};
    return ::fstat(sock, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

void free_sock(int sock, bool notify) {
    aTlsSock* t = tls_socks[sock];
    if (t == nullptr) return;
    conn_close(t, sock, notify);
    delete t;
    tls_socks[sock] = nullptr;
}

// The TLS connection of `sock`, or null. An entry left by a socket that
// went without tls_sock_end (its descriptor now another socket's) is
// dropped here.
aTlsSock* sock_tls(int sock) {
    if (sock < 0 || sock >= FD_LIMIT || tls_socks[sock] == nullptr) return nullptr;
    if (inode_of(sock) != tls_socks[sock]->ino) {
        free_sock(sock, false);
        return nullptr;
    }
    return tls_socks[sock];
}

}  // namespace

bool tls_set_linkcert(const char* file, char* why, std::size_t whylen) {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (!read_pem_pair(file, &cert, &key, why, whylen)) return false;
    X509_free(cert);  // read for the reasons of a bad file: the context reads it itself
    EVP_PKEY_free(key);
    // The new context replaces the old only once it holds the new certificate:
    // a file spoilt before a REHASH leaves the certificate in use.
    SSL_CTX* ctx = new_link_context(file, why, whylen);
    if (ctx == nullptr) return false;
    stringcpy(tls_linkcert, file);
    SSL_CTX_free(tls_link_ctx);
    tls_link_ctx = ctx;
    return true;
}

bool tls_link_ready() { return tls_linkcert[0] != '\0'; }

bool tls_sock_begin(int sock, bool accepting) {
    if (sock < 0 || sock >= FD_LIMIT) return false;
    free_sock(sock, false);
    SSL_CTX* ctx = link_context();
    SSL* ssl = ctx != nullptr ? SSL_new(ctx) : nullptr;
    if (ssl == nullptr || SSL_set_fd(ssl, sock) != 1) {
        char why[256];
        debug("[TLS] {%i} cannot make a TLS connection: %s\n", sock, ssl_reason(why, sizeof why));
        SSL_free(ssl);
        return false;
    }
    if (accepting) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
    }
    auto* t = new aTlsSock{};
    t->ssl = ssl;
    t->state = TLS_HANDSHAKE;
    t->want_write = accepting ? 0 : 1;
    t->drained = 1;
    t->ino = inode_of(sock);
    t->accepting = accepting ? 1 : 0;
    tls_socks[sock] = t;
    return true;
}

bool tls_sock_active(int sock) { return sock_tls(sock) != nullptr; }

bool tls_sock_handshaking(int sock) {
    const aTlsSock* t = sock_tls(sock);
    return t != nullptr && t->state == TLS_HANDSHAKE;
}

int tls_sock_handshake(int sock) {
    aTlsSock* t = sock_tls(sock);
    if (t == nullptr) return -1;
    if (t->state == TLS_OPEN) return 1;
    ERR_clear_error();
    int r = SSL_do_handshake(t->ssl);
    if (r == 1) {
        t->state = TLS_OPEN;
        t->want_write = 0;
        t->drained = 0;  // the peer's first line may have come with the handshake
        debug("[TLS] {%i} %s with %s\n", sock, SSL_get_version(t->ssl),
              SSL_get_cipher_name(t->ssl));
        // What was written before the end of the handshake goes now.
        return conn_flush(t, sock) < 0 ? -1 : 1;
    }
    int e = SSL_get_error(t->ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        t->want_write = e == SSL_ERROR_WANT_WRITE;
        return 0;
    }
    int err = errno;
    char why[256];
    debug("[TLS] {%i} link handshake failed: %s (errno = %i)\n", sock, ssl_reason(why, sizeof why),
          err);
    return -1;
}

bool tls_sock_wants_write(int sock) {
    const aTlsSock* t = sock_tls(sock);
    return t != nullptr && (t->want_write || t->outlen > 0);
}

bool tls_sock_pending(int sock) {
    const aTlsSock* t = sock_tls(sock);
    return t != nullptr && t->state == TLS_OPEN && !t->drained && SSL_has_pending(t->ssl) == 1;
}

bool tls_sock_fingerprint(int sock, unsigned char md[32], char* shown, std::size_t shownlen) {
    const aTlsSock* t = sock_tls(sock);
    if (t == nullptr || t->state != TLS_OPEN) {
        if (shown != nullptr) stringcpy(shown, "(no TLS)", shownlen);
        return false;
    }
    return peer_digest(t->ssl, md, shown, shownlen);
}

ssize_t tls_sock_read(int sock, char* buf, std::size_t n) {
    aTlsSock* t = sock_tls(sock);
    if (t == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (t->state == TLS_HANDSHAKE) {
        errno = EAGAIN;  // the handshake is the link layer's step
        return -1;
    }
    return conn_read(t, sock, buf, n);
}

ssize_t tls_sock_write(int sock, const char* data, std::size_t len) {
    aTlsSock* t = sock_tls(sock);
    if (t == nullptr) {
        errno = EBADF;
        return -1;
    }
    return conn_write(t, sock, data, len);
}

int tls_sock_flush(int sock) {
    aTlsSock* t = sock_tls(sock);
    return t != nullptr ? conn_flush(t, sock) : -1;
}

void tls_sock_end(int sock, bool notify) {
    if (sock < 0 || sock >= FD_LIMIT || tls_socks[sock] == nullptr) return;
    // A stale entry (another socket on this descriptor) is freed silently.
    free_sock(sock, notify && inode_of(sock) == tls_socks[sock]->ino);
}

void touch_tls_socks() {
    for (const aTlsSock* t : tls_socks) {
        if (t == nullptr) continue;
        memtouch(t);
        memtouch(t->outq);
    }
}

void tls_reset_process() {
    SSL_CTX_free(tls_ctx);
    tls_ctx = nullptr;
    tls_cafile[0] = '\0';
    for (int fd = 0; fd < FD_LIMIT; fd++) free_sock(fd, false);
    SSL_CTX_free(tls_link_ctx);
    tls_link_ctx = nullptr;
    tls_linkcert[0] = '\0';
}

}  // namespace vorn
