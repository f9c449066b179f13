/*
 * Stores the cookies that HTTP replies set and builds the cookie text for later requests. Setting
 * parses one header value into a pair and attributes, checks the domain against the sending host,
 * and replaces a stored cookie of the same identity. Matching walks the same list and joins the
 * pairs that fit the host, path and scheme. The jar is a LIST whose entries hold HTTP_COOKIE
 * pointers as integers; it owns them and their pair texts, so both are freed whenever an entry
 * goes. A jar must be initialised before use.
 */
#include "http_cookie.h"

#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"

// Must start zeroed: the flags tell an absent attribute from a given one. When an attribute is
// repeated, the last usable value wins.
struct ATTRIBUTES {
    char domain[URL_HOST_SIZE];
    char path[URL_PATH_SIZE];
    uint32_t has_domain, has_path, secure, expired;
};

static bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

// Copies p..p+n without surrounding blanks into out (cut to size - 1).
static void copy_trimmed(const char *p, uint32_t n, char *out, uint32_t size)
{
    while (n > 0 && is_space(*p)) {
        ++p;
        --n;
    }
    while (n > 0 && is_space(p[n - 1]))
        --n;
    // Only the ends are trimmed, so " a b " becomes "a b". Cutting happens after trimming, so
    // blanks do not use up room.
    if (n >= size)
        n = size - 1;
    ov_memcpy(out, p, n);
    out[n] = '\0';
}

static void read_attribute(ATTRIBUTES *a, const char *p, uint32_t n)
{
    uint32_t eq = 0;
    while (eq < n && p[eq] != '=')
        ++eq;
    // Names are cut to 15 characters. The names compared below are all shorter, so a cut name
    // cannot be mistaken for one of them.
    char name[16], value[URL_PATH_SIZE];
    copy_trimmed(p, eq, name, sizeof name);
    // Without "=", as in "Secure", eq equals n: the whole text is the name and the value is empty.
    copy_trimmed(eq < n ? p + eq + 1 : p + n, eq < n ? n - eq - 1 : 0, value, sizeof value);
    if (ov_stricmp(name, "domain") == 0 && value[0] != '\0') {
        const char *d = value[0] == '.' ? value + 1 : value; // a leading dot is ignored
        ov_strncpy(a->domain, d, sizeof a->domain - 1);
        a->domain[sizeof a->domain - 1] = '\0';
        ov_string_to_low_case(a->domain);
        a->has_domain = 1;
    } else if (ov_stricmp(name, "path") == 0 && value[0] == '/') {
        ov_strncpy(a->path, value, sizeof a->path);
        a->has_path = 1;
    } else if (ov_stricmp(name, "secure") == 0) {
        a->secure = 1;
    } else if (ov_stricmp(name, "max-age") == 0 && value[0] != '\0') {
        // Only removal is acted on: the engine keeps cookies for the life of a resource.
        a->expired = value[0] == '-' || (ov_atoi(value) == 0);
    }
}

// The host in lower case.
static void lower_host(const URL_OBJECT *url, char *out)
{
    ov_strncpy(out, url->host, URL_HOST_SIZE - 1);
    out[URL_HOST_SIZE - 1] = '\0';
    ov_string_to_low_case(out);
}

static bool is_ip_literal(const char *host)
{
    for (const char *p = host; *p; ++p)
        if ((*p < '0' || *p > '9') && *p != '.')
            return false;
    return true;
}

// The host equals the domain, or ends in "." + domain and is not an address.
static bool domain_match(const char *host, const char *domain)
{
    if (ov_strcmp(host, domain) == 0)
        return true;
    uint32_t h = ov_strlen(host), d = ov_strlen(domain);
    return d > 0 && h > d && host[h - d - 1] == '.' && ov_strcmp(host + h - d, domain) == 0 &&
           !is_ip_literal(host);
}

// The request path without its query.
static void request_path(const URL_OBJECT *url, char *out)
{
    uint32_t n = 0;
    while (url->path[n] != '\0' && url->path[n] != '?' && n < URL_PATH_SIZE - 1) {
        out[n] = url->path[n];
        ++n;
    }
    out[n] = '\0';
    // Guarantees a leading "/", which default_path and path_match build on.
    if (n == 0 || out[0] != '/')
        ov_strncpy(out, "/", URL_PATH_SIZE);
}

// The directory of the request path: up to, not including, its last '/'
// ("/" when that is the first character).
static void default_path(const URL_OBJECT *url, char *out)
{
    request_path(url, out);
    // Never null, as request_path always leaves a leading "/". "/a/b?x" gives "/a", and "/a" gives
    // "/".
    char *last = ov_strrchr(out, '/');
    if (last == out)
        out[1] = '\0';
    else
        *last = '\0';
}

static bool path_match(const char *request, const char *cookie)
{
    uint32_t n = ov_strlen(cookie);
    if (ov_strncmp(request, cookie, n) != 0)
        return false;
    // A prefix must end at a segment border: "/doc" covers "/doc" and "/doc/x" but not "/docs".
    // Stored paths always start with "/", so n is at least 1 and cookie[n - 1] exists.
    return request[n] == '\0' || cookie[n - 1] == '/' || request[n] == '/';
}

static void free_cookie(HTTP_COOKIE *c)
{
    ov_free(c->pair);
    ov_free(c);
}

int http_cookie_jar_init(LIST *jar)
{
    return list_init(jar);
}

int http_cookie_jar_clear(LIST *jar)
{
    for (LIST_ITERATOR it = list_begin(jar); it != list_end(jar); it = list_next(it))
        free_cookie(reinterpret_cast<HTTP_COOKIE *>(it->data));
    return list_clear(jar);
}

// Removes the stored cookie of the same name, domain, host-only flag and path.
static void remove_same(LIST *jar, const HTTP_COOKIE *c)
{
    for (LIST_ITERATOR it = list_begin(jar); it != list_end(jar); it = list_next(it)) {
        HTTP_COOKIE *old = reinterpret_cast<HTTP_COOKIE *>(it->data);
        if (old->name_length == c->name_length &&
            ov_strncmp(old->pair, c->pair, c->name_length) == 0 &&
            ov_strcmp(old->domain, c->domain) == 0 && old->host_only == c->host_only &&
            ov_strcmp(old->path, c->path) == 0) {
            free_cookie(old);
            list_erase(jar, it);
            // The erased iterator must not be advanced, and one removal is enough: a set removes
            // the old cookie before adding its own, so no two share an identity.
            return;
        }
    }
}

int http_cookie_jar_set(LIST *jar, const URL_OBJECT *url, const char *value, uint32_t length)
{
    uint32_t pair_end = 0;
    while (pair_end < length && value[pair_end] != ';')
        ++pair_end;
    uint32_t eq = 0;
    while (eq < pair_end && value[eq] != '=')
        ++eq;
    // Text without "=" before the first ";" is ignored and counts as success.
    if (eq == pair_end) // no name=value
        return 0;
    ATTRIBUTES a{};
    // at stands on a ";" each time round. In "a=1; Path=/x" it starts at 3 and next runs to 12,
    // giving the 8 characters " Path=/x", which read_attribute trims.
    for (uint32_t at = pair_end; at < length;) {
        uint32_t next = at + 1;
        while (next < length && value[next] != ';')
            ++next;
        read_attribute(&a, value + at + 1, next - at - 1);
        at = next;
    }

    void *mem = nullptr;
    int ret = ov_malloc(sizeof(HTTP_COOKIE), &mem);
    if (ret != 0)
        return ret;
    HTTP_COOKIE *c = static_cast<HTTP_COOKIE *>(mem);
    *c = HTTP_COOKIE{};
    char pair[URL_PATH_SIZE];
    copy_trimmed(value, pair_end, pair, sizeof pair);
    uint32_t name_length = 0;
    // The zero test is needed because the copy is cut to the buffer and may have lost its "=".
    while (pair[name_length] != '=' && pair[name_length] != '\0')
        ++name_length;
    // For "id =5" the name length is 2; the blank stays in the stored pair.
    while (name_length > 0 && is_space(pair[name_length - 1]))
        --name_length;
    char host[URL_HOST_SIZE];
    lower_host(url, host);
    if (name_length == 0 || ov_malloc(ov_strlen(pair) + 1, &mem) != 0) {
        // The pair is not attached yet, so only the record itself is freed.
        ov_free(c);
        return name_length == 0 ? 0 : OV_ERR_NO_MEMORY;
    }
    c->pair = static_cast<char *>(mem);
    ov_strncpy(c->pair, pair, ov_strlen(pair) + 1);
    c->name_length = name_length;
    if (a.has_domain) {
        // A Domain attribute must cover the host that sent it, and must name
        // more than a single label unless it is that host.
        bool single_label = ov_strchr(a.domain, '.', 0) == nullptr;
        // Host "a.org" may set "example"-style single labels only when they equal the host itself,
        // so "org" is refused there while "localhost" may name "localhost". A refused cookie is
        // dropped without an error.
        if (!domain_match(host, a.domain) || (single_label && ov_strcmp(host, a.domain) != 0)) {
            free_cookie(c);
            return 0;
        }
        ov_strncpy(c->domain, a.domain, sizeof c->domain);
    } else {
        ov_strncpy(c->domain, host, sizeof c->domain);
        // Without a Domain attribute the cookie goes back to this exact host only, not to its
        // subdomains.
        c->host_only = 1;
    }
    if (a.has_path)
        ov_strncpy(c->path, a.path, sizeof c->path);
    else
        default_path(url, c->path);
    c->secure = a.secure;
    // Comes before the expiry test, since an expired cookie does its work by removing the stored
    // one. It also means the old cookie is already gone if the push below fails.
    remove_same(jar, c);
    if (a.expired) {
        free_cookie(c);
        return 0;
    }
    ret = list_push(jar, reinterpret_cast<uintptr_t>(c));
    if (ret != 0)
        free_cookie(c);
    return ret;
}

uint32_t http_cookie_jar_match(LIST *jar, const URL_OBJECT *url, char *out, uint32_t size)
{
    if (size == 0)
        return 0;
    out[0] = '\0';
    char host[URL_HOST_SIZE], path[URL_PATH_SIZE];
    lower_host(url, host);
    request_path(url, path);
    uint32_t count = 0, used = 0;
    for (LIST_ITERATOR it = list_begin(jar); it != list_end(jar); it = list_next(it)) {
        const HTTP_COOKIE *c = reinterpret_cast<HTTP_COOKIE *>(it->data);
        bool host_ok =
            c->host_only ? ov_strcmp(host, c->domain) == 0 : domain_match(host, c->domain);
        if (!host_ok || !path_match(path, c->path) || (c->secure && url->type != URL_TYPE_HTTPS))
            continue;
        uint32_t need = ov_strlen(c->pair) + (count ? 2 : 0);
        // ">=" keeps a byte for the terminator. With size 8, "a=1" uses 3 and "b=2" needs 5 with
        // its separator; 3 + 5 reaches 8, so it is left out. The walk goes on, as a shorter pair
        // may still fit.
        if (used + need >= size)
            continue;
        if (count)
            ov_strcat(out, "; ", 2);
        ov_strcat(out, c->pair, ov_strlen(c->pair));
        used += need;
        ++count;
    }
    return count;
}
