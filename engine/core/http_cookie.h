// The cookies that HTTP replies set, kept per host the way browsers keep
// them: each Set-Cookie line is one cookie, scoped to the host that set it
// (or to the domain its Domain attribute names, when that host lies in it)
// and to a path, and sent back only to requests that match that scope.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_url.h"

struct HTTP_COOKIE {
    char *pair;                 // "name=value"
    uint32_t name_length;       // of name within pair
    char domain[URL_HOST_SIZE]; // lower case
    uint32_t host_only;         // only the exact host, no Domain attribute
    char path[URL_PATH_SIZE];
    uint32_t secure; // only over https
};

// A jar is a LIST of HTTP_COOKIE pointers.
int http_cookie_jar_init(LIST *jar);
int http_cookie_jar_clear(LIST *jar);
// Takes one Set-Cookie value (without the header name) sent by the server
// of url. Cookies outside the host's reach are ignored; a Max-Age of 0 or
// less removes the stored cookie of that name and scope.
int http_cookie_jar_set(LIST *jar, const URL_OBJECT *url, const char *value, uint32_t length);
// Writes "name=value; name=value" of the cookies that match url into out
// (always terminated); answers the count written. Cookies that do not fit
// are left out.
uint32_t http_cookie_jar_match(LIST *jar, const URL_OBJECT *url, char *out, uint32_t size);
