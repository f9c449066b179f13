/*
 * Holds what the engine knows about one HTTP source: its parsed URL, referrer, cookies, redirect
 * target, host and request options. Objects come from a slab, so the module must be initialised
 * before the first create and shut down after the last destroy. Replies feed Set-Cookie values and
 * Location texts into the resource, and later requests read back the merged cookie lines and the
 * resolved URL. When a file name is wanted, the server's name, the URL and the redirect target are
 * weighed against each other. The resource owns the texts it stores, and the pointers it returns
 * go stale when they are replaced or the resource is destroyed.
 */
#include "http_resource.h"

#include <cstring>

#include "host_routes.h"
#include "http_cookie.h"
#include "http_response.h"
#include "ov_disk.h"
#include "ov_errors.h"
#include "ov_file_name.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_socket.h"
#include "ov_string.h"
#include "ov_time.h"

enum : uint32_t {
    RESOURCES_PER_BLOCK = 16,
    COOKIE_LINE_SIZE = 4096,
};

static SLAB *g_resource_slab;

int init_http_resource_module(void)
{
    return mpool_create_slab_once(&g_resource_slab, sizeof(HTTP_SERVER_RESOURCE),
                                  RESOURCES_PER_BLOCK);
}

int uninit_http_resource_module(void)
{
    mpool_destory_slab_once(&g_resource_slab);
    return 0;
}

// Stays 0 when the clock cannot be read. A 32-bit millisecond count wraps after about 49.7 days,
// so compare two values by unsigned subtraction.
static uint32_t now_ms(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms;
}

// A heap copy of length bytes of text, zero-terminated.
static int copy_text(const char *text, uint32_t length, uint32_t extra, char **out)
{
    // extra reserves bytes behind the text for a later append, as http_resource_set_cookies needs
    // for its line end. *out is written only on success.
    void *mem = nullptr;
    int ret = ov_malloc(length + extra + 1, &mem);
    if (ret != 0)
        return ret;
    char *copy = static_cast<char *>(mem);
    ov_memcpy(copy, text, length);
    copy[length] = '\0';
    *out = copy;
    return 0;
}

// Clears the pointer as well, so a second call does nothing and a failed replacement leaves null
// rather than a freed address.
static void free_text(char **text)
{
    if (*text != nullptr)
        ov_free(*text);
    *text = nullptr;
}

// The caller's pointer is written only on success. The URL needs no terminator, must be shorter
// than 1024 bytes and must be http or https.
int http_resource_create(const char *url, uint32_t url_length, const char *referrer,
                         uint32_t referrer_length, uint32_t origin, HTTP_SERVER_RESOURCE **resource)
{
    if (url == nullptr || url_length == 0 || url_length >= 1024 || resource == nullptr)
        return HTTP_RES_ERR_BAD_URL;
    // Parsed on the stack first, so a bad URL is turned away before a slab entry is taken.
    URL_OBJECT parsed;
    if (ov_url_to_object(url, url_length, &parsed) != 0 ||
        (parsed.type != URL_TYPE_HTTP && parsed.type != URL_TYPE_HTTPS))
        return HTTP_RES_ERR_BAD_URL;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_resource_slab, &mem);
    if (ret != 0)
        return ret;
    HTTP_SERVER_RESOURCE *r = static_cast<HTTP_SERVER_RESOURCE *>(mem);
    *r = HTTP_SERVER_RESOURCE{};
    init_resource_info(&r->head, RESOURCE_KIND_HTTP);
    r->url = parsed;
    ov_url_object_set_path(&r->url, parsed.path, ov_strlen(parsed.path)); // re-aim its pointers
    http_cookie_jar_init(&r->reply_cookies);
    // Parsing serves only as a test; the text itself is what is kept. A referrer that does not
    // parse is left out and creation goes on.
    URL_OBJECT ref;
    if (referrer != nullptr && referrer_length > 0 &&
        ov_url_to_object(referrer, referrer_length, &ref) == 0) {
        ret = copy_text(referrer, referrer_length, 0, &r->referrer);
        if (ret != 0) {
            mpool_free_slip(g_resource_slab, r);
            return ret;
        }
    }
    r->origin = origin;
    r->supports_ranges = 1;
    r->keep_alive = 1;
    r->play_url = ov_strstr(r->url.path, "/if5ax/tavimo_file.mp4", 0) != nullptr;
    // Only an origin can report play, and play_reporting in turn decides whether cookies are
    // searched for a play mode. creation_clock uses the same millisecond clock as end, while
    // creation_time comes from ov_time.
    if (origin) {
        set_resource_level(&r->head, RESOURCE_LEVEL_CDN);
        if (ov_strstr(r->url.path, "&from=ipad_interface", 0) || r->play_url) {
            r->play_reporting = 1;
            ov_time(&r->creation_time);
            r->creation_clock = now_ms();
            r->bitrate_class = http_resource_vod_url_get_bitrate_speed(r->url.path);
        }
    }
    *resource = r;
    return 0;
}

// Accepts a null pointer or an already destroyed resource, and clears the caller's pointer. The
// owned texts and the jar must go before the slab entry, since their pointers are stored in it.
int http_resource_destroy(HTTP_SERVER_RESOURCE **resource)
{
    if (resource == nullptr || *resource == nullptr)
        return 0;
    HTTP_SERVER_RESOURCE *r = *resource;
    if (r->play_reporting && r->end == 0)
        r->end = now_ms();
    free_text(&r->cookies);
    free_text(&r->referrer);
    free_text(&r->server_file_name);
    free_text(&r->request_cookies);
    if (r->redirect_url != nullptr)
        ov_free(r->redirect_url);
    http_cookie_jar_clear(&r->reply_cookies);
    uninit_resource_info(&r->head);
    mpool_free_slip(g_resource_slab, r);
    *resource = nullptr;
    return 0;
}

// An empty host counts as having no URL and gives null. Otherwise the pointer leads into the
// resource itself and must not be freed.
URL_OBJECT *http_resource_get_url_object(HTTP_SERVER_RESOURCE *resource)
{
    return resource->url.host[0] != '\0' ? &resource->url : nullptr;
}

URL_OBJECT *http_resource_get_redirect_url_object(HTTP_SERVER_RESOURCE *resource)
{
    return resource->redirect_url;
}

const char *http_resource_get_ref_url(HTTP_SERVER_RESOURCE *resource)
{
    return resource->referrer;
}

const char *http_resource_get_cookies(HTTP_SERVER_RESOURCE *resource)
{
    return resource->cookies;
}

// "; mode=" decides the play mode: 1 when its value starts with "0".
static void read_play_mode(HTTP_SERVER_RESOURCE *r, const char *text, uint32_t length)
{
    // The bound keeps the byte after the match inside the text: in "a=1; mode=0", 11 bytes long,
    // the match is at 3 and the value at 10. Without a match play_mode keeps its value, and a
    // "mode=" at the very start is not found because "; " must precede it.
    for (uint32_t i = 0; i + 7 < length; ++i) {
        if (ov_strncmp(text + i, "; mode=", 7) == 0) {
            r->play_mode = text[i + 7] == '0' ? 1 : 2;
            return;
        }
    }
}

int http_resource_set_cookies(HTTP_SERVER_RESOURCE *resource, const char *text, uint32_t length)
{
    // The old text goes first, so null, empty or failing input leaves the resource without caller
    // cookies. For the same reason text must not be the resource's own cookie text.
    free_text(&resource->cookies);
    if (text == nullptr)
        return 0;
    // The text need not end in a zero byte (a task's stored cookie does
    // not): it ends at its length or at a zero byte before it.
    uint32_t n = static_cast<uint32_t>(strnlen(text, length));
    if (n == 0)
        return 0;
    // The two extra bytes are for the "\r\n" appended below when the text has no line end.
    int ret = copy_text(text, n, 2, &resource->cookies);
    if (ret != 0)
        return ret;
    if (resource->cookies[n - 1] != '\n')
        ov_strcat(resource->cookies, "\r\n", 2);
    // n is still the length without the added line end, so only the caller's own bytes are
    // searched.
    if (resource->play_reporting)
        read_play_mode(resource, resource->cookies, n);
    return 0;
}

int http_resource_store_reply_cookies(HTTP_SERVER_RESOURCE *resource,
                                      const HTTP_RESPONSE_HEADER *header,
                                      const URL_OBJECT *answered)
{
    const char *cursor = nullptr, *value;
    uint32_t length;
    // A null cursor starts at the first Set-Cookie line and each call moves it on. A jar error
    // ends the loop, but cookies stored before it stay.
    while (http_header_next_set_cookie(header, &cursor, &value, &length)) {
        if (resource->play_reporting)
            read_play_mode(resource, value, length);
        int ret = http_cookie_jar_set(&resource->reply_cookies, answered, value, length);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// The caller's text is one Cookie line when it starts with "Cookie:" and
// holds no other line.
static bool is_single_cookie_line(const char *text)
{
    if (ov_strnicmp(text, "Cookie:", 7) != 0)
        return false;
    // The only line feed must be the last byte. http_resource_set_cookies makes sure that stored
    // text ends in one.
    const char *lf = ov_strchr(text, '\n', 0);
    return lf != nullptr && lf[1] == '\0';
}

// Without a matching jar cookie this returns the caller's text, which may be null. Otherwise the
// result belongs to the resource and lasts until a later call frees it, so it must not be freed or
// kept by the caller.
const char *http_resource_get_request_cookies(HTTP_SERVER_RESOURCE *resource, const URL_OBJECT *url)
{
    char pairs[COOKIE_LINE_SIZE];
    if (http_cookie_jar_match(&resource->reply_cookies, url, pairs, sizeof pairs) == 0)
        return resource->cookies;
    const char *caller = resource->cookies ? resource->cookies : "";
    // The 16 spare bytes cover the longer of the two forms: "Cookie: ", the line end and the
    // terminator come to 11.
    uint32_t size = ov_strlen(caller) + ov_strlen(pairs) + 16;
    free_text(&resource->request_cookies);
    void *mem = nullptr;
    // Out of memory is not reported: the request then goes out with the caller's cookies alone.
    if (ov_malloc(size, &mem) != 0)
        return resource->cookies;
    char *out = static_cast<char *>(mem);
    // Joins both into one header: "Cookie: a=1\r\n" and the pair "b=2" give "Cookie: a=1;
    // b=2\r\n". The line end has to be stripped first, or the new pair would land on a line of its
    // own. Any other text, such as several header lines, is kept whole and followed by a separate
    // Cookie line.
    if (is_single_cookie_line(caller)) {
        uint32_t n = ov_strlen(caller);
        while (n > 0 && (caller[n - 1] == '\r' || caller[n - 1] == '\n'))
            --n;
        ov_memcpy(out, caller, n);
        out[n] = '\0';
        ov_snprintf(out + n, size - n, "; %s\r\n", pairs);
    } else {
        ov_snprintf(out, size, "%sCookie: %s\r\n", caller, pairs);
    }
    resource->request_cookies = out;
    return out;
}

int http_resource_set_server_return_file_name(HTTP_SERVER_RESOURCE *resource, const char *name,
                                              uint32_t length)
{
    free_text(&resource->server_file_name);
    if (name == nullptr || length == 0)
        return 0;
    // A longer name is cut rather than refused. A null or empty name only clears the stored one.
    if (length > HTTP_SERVER_FILE_NAME_MAX)
        length = HTTP_SERVER_FILE_NAME_MAX;
    return copy_text(name, length, 0, &resource->server_file_name);
}

int http_resource_set_final_host(HTTP_SERVER_RESOURCE *resource, const char *request,
                                 int32_t socket)
{
    // The first host found is kept; later calls change nothing.
    if (resource->final_host[0] != '\0' || request == nullptr)
        return 0;
    // This also matches inside "X-Online-Host: ", so requests written for a WAP gateway yield
    // their host too.
    const char *host = ov_strstr(request, "Host: ", 0);
    if (host == nullptr)
        return 0;
    host += 6;
    uint32_t n = 0;
    while (host[n] != '\0' && host[n] != '\r' && host[n] != '\n' && n < 254)
        ++n;
    ov_memcpy(resource->final_host, host, n);
    resource->final_host[n] = '\0';
    OV_SOCKADDR peer{};
    // The address is recorded for the host only when the socket has a known peer; otherwise the
    // host alone is stored. The 16 bytes below hold the longest dotted IPv4 text with its
    // terminator.
    if (socket >= 0 && ov_getpeername(socket, &peer) == 0 && peer.ip != 0) {
        char address[16];
        ov_inet_ntoa(peer.ip, address, sizeof address);
        dns_add_domain_ip(resource->final_host, address, 1);
    }
    return 0;
}

const char *http_resource_get_final_host(HTTP_SERVER_RESOURCE *resource)
{
    return resource->final_host[0] != '\0' ? resource->final_host : nullptr;
}

uint32_t http_resource_is_support_range(HTTP_SERVER_RESOURCE *resource)
{
    return resource->supports_ranges;
}

// Setting a length is also what turns the resource into a POST, even when the length is 0.
int http_resource_set_post_content_len(HTTP_SERVER_RESOURCE *resource, uint64_t length)
{
    resource->post_content_length = length;
    resource->post = 1;
    return 0;
}

uint64_t http_resource_get_post_content_len(HTTP_SERVER_RESOURCE *resource)
{
    return resource->post_content_length;
}

// Concerns the reply the server may send; send_gzip below concerns the body of the request.
int http_resource_set_gzip(HTTP_SERVER_RESOURCE *resource, uint32_t on)
{
    resource->accept_gzip = on;
    return 0;
}

uint32_t http_resource_get_gzip(HTTP_SERVER_RESOURCE *resource)
{
    return resource->accept_gzip;
}

int http_resource_set_send_gzip(HTTP_SERVER_RESOURCE *resource, uint32_t on)
{
    resource->send_gzip = on;
    return 0;
}

uint32_t http_resource_get_send_gzip(HTTP_SERVER_RESOURCE *resource)
{
    return resource->send_gzip;
}

int http_resource_set_vaveri(HTTP_SERVER_RESOURCE *resource, uint32_t on)
{
    resource->vaveri = on;
    return 0;
}

uint32_t http_resource_is_vaveri(HTTP_SERVER_RESOURCE *resource)
{
    return resource->vaveri;
}

int http_resource_set_last_modified(HTTP_SERVER_RESOURCE *, const char *, uint32_t)
{
    return 0;
}

int http_resource_set_redirect_url(HTTP_SERVER_RESOURCE *resource, const URL_OBJECT *answered,
                                   const char *location, uint32_t length)
{
    // Resolved into a local first, so a bad Location leaves the stored redirect as it was. It also
    // lets answered be the stored redirect itself, which is read in full before it is overwritten.
    URL_OBJECT resolved;
    int ret =
        http_resolve_location(answered ? answered : &resource->url, location, length, &resolved);
    if (ret != 0)
        return ret;
    // Allocated at the first redirect and reused for later ones, so a pointer obtained earlier
    // then shows the new target.
    if (resource->redirect_url == nullptr) {
        void *mem = nullptr;
        ret = ov_malloc(sizeof(URL_OBJECT), &mem);
        if (ret != 0)
            return ret;
        resource->redirect_url = static_cast<URL_OBJECT *>(mem);
    }
    *resource->redirect_url = resolved;
    // The copy's text positions must point into its own path.
    ov_url_object_set_path(resource->redirect_url, resolved.path, ov_strlen(resolved.path));
    return 0;
}

const char *http_resource_get_dynamic_path(HTTP_SERVER_RESOURCE *resource)
{
    // One buffer serves all resources and the next call overwrites it, so copy the result before
    // calling again and do not call from several threads at once.
    static char path[URL_PATH_SIZE];
    if (!resource->url.has_query)
        return nullptr;
    ov_strncpy(path, resource->url.path, sizeof path);
    // The query is cut before the last '/' is looked for, since it may hold slashes itself:
    // "/a/b?u=/x" gives "/a/".
    char *query = ov_strchr(path, '?', 0);
    if (query)
        *query = '\0';
    char *last = ov_strrchr(path, '/');
    if (last)
        last[1] = '\0';
    return path;
}

// Decodes a candidate into name; true when it makes a valid file name that
// fits capacity (*too_long is set when it does not fit).
static bool try_name(const char *candidate, uint32_t length, const char *suffix, char *name,
                     uint32_t capacity, bool *too_long)
{
    // Decoding happens in a local buffer, so name is untouched unless the candidate passes every
    // test. The length limit keeps URL_SUFFIX_SIZE bytes free in it.
    char buffer[OV_FILE_NAME_SIZE];
    if (candidate == nullptr || length == 0 ||
        length >= static_cast<uint32_t>(OV_FILE_NAME_SIZE) - URL_SUFFIX_SIZE)
        return false;
    ov_memcpy(buffer, candidate, length);
    buffer[length] = '\0';
    if (!ov_decode_file_name(buffer, suffix) || !ov_is_file_name_valid(buffer))
        return false;
    // The terminator needs a place too: a capacity of 10 takes 9 characters. The flag is never
    // cleared here, so it tells the caller that any candidate so far was too long.
    if (ov_strlen(buffer) >= capacity) {
        *too_long = true;
        return false;
    }
    ov_strncpy(name, buffer, ov_strlen(buffer) + 1);
    return true;
}

static bool names_binary(const URL_OBJECT *url)
{
    return url != nullptr && url->known_suffix && url->file_name != nullptr;
}

static bool try_url_name(const URL_OBJECT *url, char *name, uint32_t capacity, bool *too_long)
{
    return url != nullptr && url->file_name != nullptr &&
           try_name(url->file_name, url->file_name_len, url->suffix, name, capacity, too_long);
}

// Returns 1 with name filled, or 0 with name left as it was. The first pass takes only names of a
// known file type; the looser second pass needs allow_fallback.
int http_resource_get_file_name(HTTP_SERVER_RESOURCE *resource, char *name, uint32_t capacity,
                                uint32_t allow_fallback)
{
    if (name == nullptr || capacity == 0)
        return 0;
    bool too_long = false;
    const char *server = resource->server_file_name;
    const URL_OBJECT *url = &resource->url;
    const URL_OBJECT *redirect = resource->redirect_url;
    const bool redirect_ok = names_binary(redirect) && !redirect->has_query;
    if (server != nullptr) {
        // The type test gets a copy, so the server's own spelling is what try_name decodes. A
        // server name that fails does not open the way to the URL names in this pass.
        char lowered[OV_FILE_NAME_SIZE], suffix[URL_SUFFIX_SIZE] = "";
        ov_strncpy(lowered, server, sizeof lowered);
        if (ov_is_binary_file(lowered, suffix) &&
            try_name(server, ov_strlen(server), suffix, name, capacity, &too_long))
            return 1;
    } else {
        // A URL with a query often names a script, so a plain redirect target goes first:
        // "/get.exe?id=5" leading to "/files/a.zip" gives "a.zip". Without a query the URL's own
        // name is tried before the redirect's.
        if (redirect_ok && url->has_query && try_url_name(redirect, name, capacity, &too_long))
            return 1;
        if (names_binary(url) && try_url_name(url, name, capacity, &too_long))
            return 1;
        if (redirect_ok && try_url_name(redirect, name, capacity, &too_long))
            return 1;
    }
    // A suitable name that was only too long ends the search, so the caller gets 0 instead of a
    // poorer name.
    if (too_long || !allow_fallback)
        return 0;
    // The fallback drops the file type test: first the server's name, then the URL's. The redirect
    // target is not tried again.
    if (server != nullptr && try_name(server, ov_strlen(server), "", name, capacity, &too_long))
        return 1;
    if (try_url_name(url, name, capacity, &too_long))
        return 1;
    if (too_long)
        return 0;
    // Last resort, named after the host: "h" gives "h.html". The 8 extra bytes hold ".html" and
    // the terminator, and the result must still pass try_name.
    char host_name[URL_HOST_SIZE + 8];
    ov_snprintf(host_name, sizeof host_name, "%s.html", url->host);
    return try_name(host_name, ov_strlen(host_name), "", name, capacity, &too_long) ? 1 : 0;
}
