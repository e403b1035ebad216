// TLS (OpenSSL 3) for server connections and for the link network: the
// per-bot TLS state, the TLS state of a link socket, and the small interface
// the socket layer, the server input and the link network call for a
// connection that is TLS. The plain path never enters here.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "structs.h"

// OpenSSL's own types, kept opaque here.
struct ssl_st;
struct x509_st;
struct evp_pkey_st;

namespace vorn {

// Phases of a bot's TLS connection (aTls.state).
enum : int {
    TLS_NONE = 0,        // no TLS connection (plain server, or none yet)
    TLS_CONNECTING = 1,  // TCP connect in progress, handshake to follow
    TLS_HANDSHAKE = 2,   // handshake in progress
    TLS_OPEN = 3,        // handshake done, lines flow
};

// Most output that may wait for a blocked TLS connection; more is a
// failure of the connection, like a failed write on a plain one.
inline constexpr std::size_t TLS_OUTQ_MAX = 65536;

// One TLS connection: what a server connection and a connection of the
// link network share (reads, ordered writes, the end).
struct TlsConn {
    ssl_st* ssl;         // the connection, null when none (SSL_free)
    char* outq;          // tracked, TLS_OUTQ_MAX bytes: output waiting, in order
    std::size_t outlen;  // bytes waiting in outq
    int state;           // TLS_*
    int want_write;      // the last step of the connection waits to write
    int drained;         // the last read found nothing more inside OpenSSL
};

// The TLS state of one bot: its client certificate (CLIENTCERT, for the
// bot's life) and its connection (one per server connection). The OpenSSL
// objects are not tracked blocks: they are opaque and freed with their own
// free functions; the output queue is a tracked block.
struct aTls : Tracked, TlsConn {
    x509_st* cert;           // CLIENTCERT's certificate (X509_free)
    evp_pkey_st* key;        // CLIENTCERT's key (EVP_PKEY_free)
    int verr;                // first verification error of the handshake (X509_V_*)
    char subject[NAMEBUF];   // the certificate that failed verification
    char certfile[FILEBUF];  // CLIENTCERT's file
};

// The TLS connection of a socket of the link network (a link to a peer, a
// connection accepted on a TLS link port, and the telnet chat or pipe user
// it becomes), found by its descriptor in tls_socks: the socket layer's
// line reader and writer go through it for that descriptor.
struct aTlsSock : Tracked, TlsConn {
    unsigned long ino;  // the socket's inode: a descriptor reused by another socket is not this
    int accepting;      // accepted on the link port: the server's side of the handshake
};

// --- configuration

// Reads CLIENTCERT's PEM file (certificate and its private key) for `bot`.
// Returns true when both were read and belong together; else false with the
// reason in why.
bool tls_load_clientcert(aBot* bot, const char* file, char* why, std::size_t whylen);

// True when `bot` has a client certificate (CLIENTCERT) to show.
bool tls_has_clientcert(const aBot* bot);

// Names the CA file that replaces the system trust store for every TLS
// server. Returns false (reason in why) when the file holds no certificate.
bool tls_set_cafile(const char* file, char* why, std::size_t whylen);

// Reads a SHA-256 fingerprint (64 hex digits, ":" between the bytes
// allowed) into pin; false when the text is not one.
bool tls_parse_fingerprint(const char* text, unsigned char pin[32]);

// Reads the pin words of a server or link entry: "fingerprint <hex>" or
// "fingerprint=<hex>" into pin. Returns the words used (0 when `word` is not
// one, -1 when the fingerprint is not 64 hex digits).
int tls_fingerprint_option(const char* word, const char* next, unsigned char pin[32]);

// --- one connection (current's server connection); called by try_server,
// parse_server_input, the loop's descriptor sets and the output helpers.

// Prepares a TLS connection on bot->sock for server entry `sp` (host name
// check, trust, pin, client certificate). Returns false when OpenSSL could
// not make one (logged).
bool tls_begin(aBot* bot, const aServer* sp);

// The TCP connect of a TLS connection has completed: the handshake starts.
void tls_connected(aBot* bot);

// One step of the handshake: 1 done (and verified), 0 in progress (see
// tls_wants_write for the direction), -1 failed: logged with its reason and
// the server entry's err set; the caller closes the connection.
int tls_handshake(aBot* bot);

// Whether the bot has a TLS connection, whether it is between TCP connect
// and the end of its handshake, and whether it waits to write (handshake
// step, a read that needs a write, or queued output).
bool tls_active(const aBot* bot);
bool tls_handshaking(const aBot* bot);
bool tls_connecting(const aBot* bot);
bool tls_wants_write(const aBot* bot);

// Whether data that OpenSSL already holds may give more input without the
// socket becoming readable again.
bool tls_has_pending(const aBot* bot);

// Reads decrypted bytes: like read(): >0 bytes, 0 end of stream (close_notify
// or the peer's close), -1 with errno (EAGAIN: nothing more for now).
ssize_t tls_read(aBot* bot, char* buf, std::size_t n);

// Writes `len` bytes in order after whatever waits: returns len when written
// or queued, -1 when the connection failed or the queue would overflow.
ssize_t tls_write(aBot* bot, const char* data, std::size_t len);

// Writes what waits; -1 when the connection failed.
int tls_flush(aBot* bot);

// Ends the bot's TLS connection (with close_notify when `notify` and the
// handshake was done); the client certificate stays.
void tls_close(aBot* bot, bool notify);

// Frees all of the bot's TLS state (free_bot).
void tls_free(aBot* bot);

// Marks the tracked blocks of the bot's TLS state (the leak walk).
void touch_tls(const aBot* bot);

// --- the link network: a TLS link port and TLS links (full build). Every
// connection shows the certificate of LINKCERT; the trust is the
// fingerprint pinned on the peer's link entry, checked by the caller.

// Reads LINKCERT's PEM file (certificate and key of this entity). Returns
// true when both were read and belong together; else false, reason in why.
bool tls_set_linkcert(const char* file, char* why, std::size_t whylen);

// Whether LINKCERT is loaded (a TLS link port needs it).
bool tls_link_ready();

// Starts TLS on the link socket `sock`: the server's side when `accepting`
// (a connection on the link port), else the client's. False when OpenSSL
// could not make one (logged); the caller closes the socket.
bool tls_sock_begin(int sock, bool accepting);

// Whether `sock` has a TLS connection, and whether its handshake is still
// going on.
bool tls_sock_active(int sock);
bool tls_sock_handshaking(int sock);

// One step of the handshake: 1 done, 0 in progress, -1 failed (logged).
int tls_sock_handshake(int sock);

// Whether the connection waits to write (a handshake step or output), and
// whether OpenSSL holds input that no readable socket will announce.
bool tls_sock_wants_write(int sock);
bool tls_sock_pending(int sock);

// The SHA-256 fingerprint of the peer's certificate into md; false when it
// showed none. `shown` (when given) gets it as "AB:CD:...".
bool tls_sock_fingerprint(int sock, unsigned char md[32], char* shown, std::size_t shownlen);

// Like tls_read, tls_write and tls_flush, for a link socket.
ssize_t tls_sock_read(int sock, char* buf, std::size_t n);
ssize_t tls_sock_write(int sock, const char* data, std::size_t len);
int tls_sock_flush(int sock);

// Ends the TLS connection of `sock`, if any (with close_notify when
// `notify`); close_socket and killsock call it before the socket goes.
void tls_sock_end(int sock, bool notify);

// Marks the tracked blocks of every link socket's TLS connection.
void touch_tls_socks();

// Frees the process-wide TLS contexts, every link socket's TLS connection
// and forgets the CA and link certificate files (reset_process_state).
void tls_reset_process();

}  // namespace vorn
