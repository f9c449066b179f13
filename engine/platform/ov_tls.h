// TLS client sessions on the engine's own non-blocking sockets (OpenSSL).
// One client context serves the process: it trusts the system's store as
// OpenSSL finds it by default (so SSL_CERT_FILE and SSL_CERT_DIR apply) plus,
// when the setting "tls.extra_ca_file" names one, an extra CA file for private
// servers and tests. Every session verifies the peer's chain and that the
// certificate is for the host it was created for, and sends that host name as
// SNI; there is no way to switch verification off.
//
// Sessions are created and destroyed on the engine thread and driven by the
// socket reactor's thread only: a call that cannot go on says which readiness
// of the socket it waits for, which may be the other direction (a read can
// need to write, and a write to read).
#pragma once

#include <cstdint>

// Results of the session calls besides 0 and the codes below.
enum : int {
    OV_TLS_WANT_READ = -3,  // call again once the socket is readable
    OV_TLS_WANT_WRITE = -4, // call again once the socket is writable
};

// Codes of the socket proxy's family (12288), whose sockets carry TLS.
enum : int {
    OV_TLS_ERR_CERTIFICATE = 12291, // the server's certificate is not trusted, or not
                                    // for the host asked for
    OV_TLS_ERR_HANDSHAKE = 12292,   // any other TLS failure (protocol, alert, bad record)
    OV_TLS_ERR_CA_FILE = 12293,     // the extra CA file of the setting cannot be loaded
    OV_TLS_ERR_NOT_STARTED = 12294, // no client context (module not started)
};

struct OV_TLS;

// Builds the client context once (again after ov_tls_uninit); reads the
// setting "tls.extra_ca_file" (empty by default). The socket proxy calls it
// at its first TLS session. Engine thread.
int ov_tls_init(void);
int ov_tls_uninit(void);

// A client session on a connected-to-be stream socket for host (a name or a
// dotted address, which is then checked against the certificate's addresses
// and not sent as SNI). Engine thread.
int ov_tls_create(int32_t sock, const char *host, OV_TLS **tls);
void ov_tls_destroy(OV_TLS *tls);

// Reactor thread. 0 when done, OV_TLS_WANT_READ or OV_TLS_WANT_WRITE, or an
// error: OV_TLS_ERR_CERTIFICATE, OV_TLS_ERR_HANDSHAKE, a system error number,
// or the peer-closed code 2249 when the server hangs up during the handshake.
int ov_tls_handshake(OV_TLS *tls);
// As ov_recv and ov_send: 0 with *len bytes moved; a receive of 0 bytes
// with result 0 means the peer closed the session.
int ov_tls_recv(OV_TLS *tls, char *buf, uint32_t size, uint32_t *len);
int ov_tls_send(OV_TLS *tls, const char *data, uint32_t size, uint32_t *len);
