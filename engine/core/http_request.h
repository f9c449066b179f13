// The request text of an HTTP pipe: request line, header lines in a fixed
// order and, for a POST, the body.
#pragma once

#include <cstdint>

enum : int {
    HTTP_ERR_PATH_TOO_LONG = 9249,
};

enum : uint64_t { HTTP_NO_RANGE = 0xFFFFFFFFFFFFFFFFull };

// The device's identity cookie "TE=<os>,<w>x<h>&<client>&<device>&<hardware>&peerid=<id>"
// that the engine's own requests carry.
int http_te_cookie(char *out, uint32_t size, const char *client);

// Writes the request into *buffer (capacity in *capacity). When it does not
// fit with its terminator, the old buffer is freed and one of exactly the
// needed size taken (at least 512 bytes when none was held). *length is the
// request's byte count, body included.
int http_create_request(char **buffer, uint32_t *capacity, const char *path, const char *referrer,
                        const char *host, uint32_t port, const char *user, const char *password,
                        const char *cookies, uint64_t range_start, uint64_t range_end,
                        uint32_t mini, uint32_t post, const char *post_body,
                        uint32_t post_body_length, uint32_t *length, uint32_t accept_gzip,
                        uint32_t send_gzip, uint64_t post_content_length);
