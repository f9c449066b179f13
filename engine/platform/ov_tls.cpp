#include "ov_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "socket_reactor.h"

struct OV_TLS {
    SSL *ssl;
};

namespace
{

const char EXTRA_CA_KEY[] = "tls.extra_ca_file";
// Room for several full records, so that one read takes what a fast
// connection has ready.
const size_t TLS_READ_AHEAD_BYTES = 131072;

SSL_CTX *g_ctx;

bool is_address(const char *host)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, host, bytes) == 1 || inet_pton(AF_INET6, host, bytes) == 1;
}

int configure_context(SSL_CTX *ctx)
{
    // Old protocol versions are refused; every peer is verified.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
        return OV_TLS_ERR_HANDSHAKE;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A send completes with what went out, as a socket send does, and its
    // retry may come from a moved buffer position.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Records are read from the socket many at a time rather than a header
    // and a body each: two system calls for every 16 KiB otherwise.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, TLS_READ_AHEAD_BYTES);
    // Without a system store the extra CA file can still serve.
    SSL_CTX_set_default_verify_paths(ctx);
    char extra[SETTINGS_TEXT_SIZE] = "";
    settings_get_str_item(EXTRA_CA_KEY, extra);
    if (extra[0] != '\0' && SSL_CTX_load_verify_locations(ctx, extra, nullptr) != 1)
        return OV_TLS_ERR_CA_FILE;
    return 0;
}

int set_peer_name(SSL *ssl, const char *host)
{
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    if (is_address(host))
        return X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1 ? 0 : OV_ERR_INVALID_ARGUMENT;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl, host) != 1 || SSL_set1_host(ssl, host) != 1)
        return OV_ERR_INVALID_ARGUMENT;
    return 0;
}

enum : int { TLS_CLOSED = 1 }; // the peer ended the session (close_notify or a bare close)

// What a failed session call means. errno_after is errno as the call left it.
int classify(OV_TLS *tls, int rc, int errno_after)
{
    int kind = SSL_get_error(tls->ssl, rc);
    unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
    ERR_clear_error();
    switch (kind) {
    case SSL_ERROR_WANT_READ:
        return OV_TLS_WANT_READ;
    case SSL_ERROR_WANT_WRITE:
        return OV_TLS_WANT_WRITE;
    case SSL_ERROR_ZERO_RETURN:
        return TLS_CLOSED;
    case SSL_ERROR_SYSCALL:
        return errno_after != 0 ? errno_after : TLS_CLOSED;
    case SSL_ERROR_SSL:
        if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return TLS_CLOSED;
        if (SSL_get_verify_result(tls->ssl) != X509_V_OK)
            return OV_TLS_ERR_CERTIFICATE;
        return OV_TLS_ERR_HANDSHAKE;
    default:
        return OV_TLS_ERR_HANDSHAKE;
    }
}

} // namespace

int ov_tls_init(void)
{
    if (g_ctx)
        return 0;
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return OV_ERR_NO_MEMORY;
    int ret = configure_context(ctx);
    ERR_clear_error();
    if (ret != 0) {
        SSL_CTX_free(ctx);
        return ret;
    }
    g_ctx = ctx;
    return 0;
}

int ov_tls_uninit(void)
{
    SSL_CTX_free(g_ctx);
    g_ctx = nullptr;
    return 0;
}

int ov_tls_create(int32_t sock, const char *host, OV_TLS **out)
{
    if (!out || !host || host[0] == '\0' || sock < 0)
        return OV_ERR_INVALID_ARGUMENT;
    if (!g_ctx)
        return OV_TLS_ERR_NOT_STARTED;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(OV_TLS), &mem);
    if (ret != 0)
        return ret;
    OV_TLS *tls = static_cast<OV_TLS *>(mem);
    tls->ssl = SSL_new(g_ctx);
    if (!tls->ssl) {
        ov_tls_destroy(tls);
        return OV_ERR_NO_MEMORY;
    }
    ret = SSL_set_fd(tls->ssl, sock) == 1 ? set_peer_name(tls->ssl, host) : OV_ERR_NO_MEMORY;
    ERR_clear_error();
    if (ret != 0) {
        ov_tls_destroy(tls);
        return ret;
    }
    SSL_set_connect_state(tls->ssl);
    *out = tls;
    return 0;
}

void ov_tls_destroy(OV_TLS *tls)
{
    if (!tls)
        return;
    SSL_free(tls->ssl);
    ov_free(tls);
}

int ov_tls_handshake(OV_TLS *tls)
{
    ERR_clear_error();
    errno = 0;
    int rc = SSL_do_handshake(tls->ssl);
    if (rc == 1)
        return 0;
    int ret = classify(tls, rc, errno);
    return ret == TLS_CLOSED ? REACTOR_ERR_PEER_CLOSED : ret;
}

int ov_tls_recv(OV_TLS *tls, char *buf, uint32_t size, uint32_t *len)
{
    *len = 0;
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    int rc = SSL_read_ex(tls->ssl, buf, size, &n);
    if (rc != 1) {
        int ret = classify(tls, rc, errno);
        return ret == TLS_CLOSED ? 0 : ret;
    }
    // A record at most comes from each read: the records already at hand
    // follow in the same call, so that a receive costs one completion for
    // what has arrived rather than one for every 16 KiB. What stops the
    // run (nothing more yet, the peer's close, a failure) comes again on
    // the next call.
    size_t total = n;
    while (total < size && SSL_read_ex(tls->ssl, buf + total, size - total, &n) == 1)
        total += n;
    ERR_clear_error();
    *len = static_cast<uint32_t>(total);
    return 0;
}

int ov_tls_send(OV_TLS *tls, const char *data, uint32_t size, uint32_t *len)
{
    *len = 0;
    ERR_clear_error();
    errno = 0;
    size_t n = 0;
    int rc = SSL_write_ex(tls->ssl, data, size, &n);
    if (rc == 1) {
        *len = static_cast<uint32_t>(n);
        return 0;
    }
    int ret = classify(tls, rc, errno);
    return ret == TLS_CLOSED ? REACTOR_ERR_PEER_CLOSED : ret;
}
