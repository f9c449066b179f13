// Reply texts.
#include "lx_text.h"

#include <cstdio>
#include <cstring>

#include "ov_charset.h"
#include "ov_checksum.h"
#include "ov_file_name.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "ov_url_code.h"
#include "vaveri_host.h"
#include "vaveri_records.h"

namespace
{

// Turns raw texts into terminated, size-limited fields for task records. Names and URLs are first
// URL-decoded; names are then cleaned and cut, download URLs may be rewritten to another host, and
// source URLs also get the length and hash that link lookups compare. Character set conversion has
// a fallback that copies the bytes as they are, so a failed conversion still leaves text.
enum : uint32_t {
    LONG_URL_SIZE = 2048,
    MAX_KEPT_EXTENSION = 9,
};

typedef int32_t (*convert_fn)(const char *, uint32_t, char *, uint32_t *);

void convert_or_copy(convert_fn fn, const char *text, uint32_t length, char *out, uint32_t size)
{
    // On input this is the room left beside the terminator, and on return the number of bytes
    // written. size must be at least 1, or size - 1 would wrap around.
    uint32_t produced = size - 1;
    if (length > 0 && fn(text, length, out, &produced) == 0 && produced < size) {
        out[produced] = '\0';
        return;
    }
    uint32_t n = length < size - 1 ? length : size - 1;
    // memmove allows text and out to overlap.
    memmove(out, text, n);
    out[n] = '\0';
}

// The value of a "&x=" marker: up to the next "&" or the end.
const char *marker_value(const char *marker, uint32_t *length)
{
    const char *value = marker + 3;
    const char *end = strchr(value, '&');
    *length = end ? (uint32_t)(end - value) : (uint32_t)strlen(value);
    return value;
}

// A raw name too long for a record, cut in place to 511 bytes on a UTF-8
// boundary; a short extension (a last "." and at most 9 bytes) is kept.
void shorten_name(char *text)
{
    const char *dot = strrchr(text, '.');
    // With ".mkv" the tail is 4 bytes, so the head may take up to 507 and the result stays within
    // 511. Without a dot, or with a longer extension, the tail is 0 and the whole limit goes to
    // the head.
    uint32_t tail = dot && strlen(dot + 1) <= MAX_KEPT_EXTENSION ? (uint32_t)strlen(dot) : 0;
    uint32_t head = ov_get_sub_utf8_str_len(text, VAVERI_NAME_SIZE - 1 - tail);
    memmove(text + head, dot ? dot : text, tail);
    text[head + tail] = '\0';
}

} // namespace

void lx_to_utf8(const char *text, uint32_t length, char *out, uint32_t size)
{
    convert_or_copy(ov_any_format_to_utf8, text, length, out, size);
}

void lx_to_gbk(const char *text, uint32_t length, char *out, uint32_t size)
{
    convert_or_copy(ov_any_format_to_gbk, text, length, out, size);
}

void lx_decode_name(const char *raw, uint32_t length, char *out, bool to_utf8)
{
    char decoded[VAVERI_NAME_SIZE] = {};
    char small[VAVERI_NAME_SIZE];
    char *copy = small;
    // Cleared first, so that every early return leaves an empty name.
    out[0] = '\0';
    if (length >= sizeof(small) && ov_malloc(length + 1, reinterpret_cast<void **>(&copy)) != 0)
        return;
    memcpy(copy, raw, length);
    copy[length] = '\0';
    // The full text is tried first, since an encoded name can be much longer than its decoded
    // form: "%41" is three characters for one byte. Only when that fails is a long name shortened
    // and decoded again.
    bool ok = url_object_decode_ex(copy, decoded, sizeof(decoded)) >= 0;
    if (!ok && length > VAVERI_NAME_SIZE) {
        shorten_name(copy);
        ok = url_object_decode_ex(copy, decoded, sizeof(decoded)) >= 0;
    }
    if (copy != small)
        ov_free(copy);
    if (!ok)
        return;
    ov_get_valid_name(decoded, "");
    if (to_utf8)
        lx_to_utf8(decoded, (uint32_t)strlen(decoded), out, VAVERI_NAME_SIZE);
    else
        memcpy(out, decoded, sizeof(decoded));
}

void lx_handle_pubnet_url(const char *url, char *out, uint32_t size)
{
    char host[VAVERI_HOST_TEXT_SIZE] = {};
    lx_host()->get_str_setting(VAVERI_SETTING_CONTENT_HOST, host);
    size_t host_length = strlen(host);
    const char *fid = strstr(url, "&fid=");
    if (!fid)
        fid = strstr(url, "?fid=");
    const char *h = fid ? strstr(fid, "&h=") : nullptr;
    const char *f = fid ? strstr(fid, "&f=") : nullptr;
    // If no host is configured, or the scheme, host or one of the markers does not fit, the URL is
    // copied unchanged.
    if (host_length == 0 || strncmp(url, "http://", 7) != 0 ||
        strncmp(url + 7, host, host_length) != 0 || !h || !f) {
        ov_strncpy(out, url, size - 1);
        out[size - 1] = '\0';
        return;
    }
    uint32_t h_length = 0, f_length = 0;
    const char *h_value = marker_value(h, &h_length);
    const char *f_value = marker_value(f, &f_length);
    const char *fid_text = fid + 1;
    // The kept query runs from "fid=" to whichever of the two markers comes first, so their order
    // does not matter.
    uint32_t fid_length = (uint32_t)((h < f ? h : f) - fid_text);
    char rewritten[LONG_URL_SIZE * 2];
    snprintf(rewritten, sizeof(rewritten), "http://%.*s/%.*s?%.*s", (int)h_length, h_value,
             (int)f_length, f_value, (int)fid_length, fid_text);
    ov_strncpy(out, rewritten, size - 1);
    out[size - 1] = '\0';
}

// Leaves out empty when the raw text is empty, too long or cannot be decoded.
void lx_decode_download_url(const char *raw, uint32_t length, char *out)
{
    char copy[LONG_URL_SIZE] = {};
    char decoded[LONG_URL_SIZE] = {};
    out[0] = '\0';
    if (length == 0 || length >= sizeof(copy))
        return;
    memcpy(copy, raw, length);
    if (url_object_decode_ex(copy, decoded, sizeof(decoded)) < 0)
        return;
    lx_handle_pubnet_url(decoded, out, VAVERI_URL_SIZE);
}

void lx_decode_source_url(const char *raw, uint32_t length, bool to_utf8, char *out,
                          uint32_t *out_length, uint32_t *hash)
{
    char copy[LONG_URL_SIZE] = {};
    char decoded[LONG_URL_SIZE] = {};
    // Here the outputs are left untouched, so the caller must have initialised them.
    if (length == 0 || length >= sizeof(copy))
        return;
    memcpy(copy, raw, length);
    bool ok = url_object_decode_ex(copy, decoded, sizeof(decoded)) >= 0;
    if (!ok)
        ov_strncpy(decoded, copy, sizeof(decoded) - 1);
    if (to_utf8) {
        uint32_t produced = VAVERI_URL_SIZE - 1;
        uint32_t n = (uint32_t)strlen(decoded);
        // This replaces the decoding result: with to_utf8 the conversion alone decides whether
        // length and hash are set, and without it the decoding does.
        ok = n > 0 && ov_any_format_to_utf8(decoded, n, out, &produced) == 0 &&
             produced < VAVERI_URL_SIZE;
        if (ok)
            out[produced] = '\0';
        else
            ov_strncpy(out, decoded, VAVERI_URL_SIZE - 1);
    } else {
        ov_strncpy(out, decoded, VAVERI_URL_SIZE - 1);
    }
    out[VAVERI_URL_SIZE - 1] = '\0';
    if (ok) {
        *out_length = (uint32_t)strlen(out);
        // The hash covers the text as stored, after any cut, so it agrees with the length and the
        // text compared in lookups.
        ov_get_url_hash_value(out, *out_length, hash);
    }
}
