// Resolution of a Location against the URL that answered, the way RFC 3986
// (section 5.2) resolves a reference against its base.
#include "http_resource.h"
#include "ov_string.h"

// Room for a full path and a host, with 32 bytes over for the scheme that is put in front of a
// "//host/path" reference.
enum : uint32_t { TEXT_SIZE = URL_PATH_SIZE + URL_HOST_SIZE + 32 };

// Removes "." and ".." segments (RFC 3986, 5.2.4) in place.
static void remove_dot_segments(char *path)
{
    char out[TEXT_SIZE];
    uint32_t n = 0;
    const char *in = path;
    while (*in) {
        if (ov_strncmp(in, "../", 3) == 0) {
            in += 3;
        } else if (ov_strncmp(in, "./", 2) == 0) {
            in += 2;
        } else if (ov_strncmp(in, "/./", 3) == 0) {
            in += 2;
        } else if (ov_strcmp(in, "/.") == 0) {
            in = "/";
        } else if (ov_strncmp(in, "/../", 4) == 0 || ov_strcmp(in, "/..") == 0) {
            in = in[3] == '/' ? in + 3 : "/";
            // Takes back the last segment written: for "/a/b/../c" out holds "/a/b", shrinks to
            // "/a", and "/c" is then copied to give "/a/c". With nothing written n stays 0, so
            // surplus ".." segments cannot climb above the root.
            while (n > 0 && out[n - 1] != '/')
                --n;
            if (n > 0)
                --n; // the '/' before the removed segment
        } else if (ov_strcmp(in, ".") == 0 || ov_strcmp(in, "..") == 0) {
            break;
        } else {
            // The first byte is copied untested, because it is often the '/' that would otherwise
            // end the loop before it moved on.
            do
                out[n++] = *in++;
            while (*in && *in != '/' && n < TEXT_SIZE - 1);
        }
        if (n >= TEXT_SIZE - 1)
            break;
    }
    out[n] = '\0';
    ov_strncpy(path, out, n + 1);
}

// True when text starts with a scheme ("letters:" before any '/', '?', '#').
static bool has_scheme(const char *text)
{
    // "a/b:c" stops at the '/' and ":x" has nothing before its colon, so neither counts as having
    // a scheme.
    for (const char *p = text; *p; ++p) {
        if (*p == ':')
            return p != text;
        bool ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                  (p != text && ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.'));
        if (!ok)
            return false;
    }
    return false;
}

static int parse_absolute(const char *text, URL_OBJECT *out)
{
    uint32_t n = ov_strlen(text);
    if (ov_url_to_object(text, n, out) != 0)
        return HTTP_RES_ERR_BAD_REDIRECT;
    return 0;
}

int http_resolve_location(const URL_OBJECT *base, const char *location, uint32_t length,
                          URL_OBJECT *out)
{
    char ref[TEXT_SIZE];
    if (location == nullptr)
        return HTTP_RES_ERR_BAD_REDIRECT;
    while (length > 0 && (*location == ' ' || *location == '\t')) {
        ++location;
        --length;
    }
    // Tested after the blanks are skipped, so a text of blanks alone is refused. The upper limit
    // also keeps ref and its terminator within TEXT_SIZE.
    if (length == 0 || length >= URL_PATH_SIZE)
        return HTTP_RES_ERR_BAD_REDIRECT;
    ov_memcpy(ref, location, length);
    ref[length] = '\0';
    char *fragment = ov_strchr(ref, '#', 0); // never sent to a server
    if (fragment)
        *fragment = '\0';

    if (has_scheme(ref))
        return parse_absolute(ref, out);
    char text[TEXT_SIZE];
    if (ref[0] == '/' && ref[1] == '/') { // another authority, the same scheme
        ov_strncpy(text, ov_url_type_scheme(base->type), sizeof text);
        // The scheme text loses its "//" because ref brings its own: "http:" followed by "//h/x".
        char *slashes = ov_strstr(text, "//", 0);
        if (slashes)
            *slashes = '\0';
        ov_strcat(text, ref, sizeof text - ov_strlen(text) - 1);
        return parse_absolute(text, out);
    }

    // Same authority: the base's path and query, then the reference's.
    char base_path[URL_PATH_SIZE];
    ov_strncpy(base_path, base->path, sizeof base_path);
    char *base_query = ov_strchr(base_path, '?', 0);
    if (base_query)
        *base_query++ = '\0';
    char *ref_query = ov_strchr(ref, '?', 0);
    if (ref_query)
        *ref_query++ = '\0';
    char path[TEXT_SIZE];
    // The base's query survives only when the reference has none at all. A bare "?" leaves
    // ref_query empty but not null, so the base's query is dropped.
    if (ref[0] == '\0') {
        ov_strncpy(path, base_path, sizeof path);
        if (!ref_query)
            ref_query = base_query;
    } else if (ref[0] == '/') {
        ov_strncpy(path, ref, sizeof path);
    } else {
        // A relative reference replaces what follows the last '/': base "/a/b" with "../c" becomes
        // "/a/../c", which the dot removal turns into "/c".
        ov_strncpy(path, base_path, sizeof path);
        char *last = ov_strrchr(path, '/');
        if (last)
            last[1] = '\0';
        else
            ov_strncpy(path, "/", sizeof path);
        ov_strcat(path, ref, sizeof path - ov_strlen(path) - 1);
    }
    remove_dot_segments(path);
    if (path[0] != '/') {
        ov_memmove(path + 1, path, ov_strlen(path) + 1);
        path[0] = '/';
    }
    // The query is joined only after the dot segments are gone, so a "/../" inside it is left as
    // it stands.
    if (ref_query) {
        ov_strcat(path, "?", 1);
        ov_strcat(path, ref_query, sizeof path - ov_strlen(path) - 1);
    }
    uint32_t n = ov_strlen(path);
    if (n >= URL_PATH_SIZE)
        return HTTP_RES_ERR_BAD_REDIRECT;
    *out = *base;
    // The plain copy gives out the base's scheme and host but also its old path, which this call
    // replaces.
    if (ov_url_object_set_path(out, path, n) != 0)
        return HTTP_RES_ERR_BAD_REDIRECT;
    return 0;
}
