/*
 * Builds the text of a GET or POST request from the caller's values, the network type and the
 * device's identity. http_create_request gathers the head and body as pieces that point into the
 * caller's texts or into its own scratch buffers, then gets a large enough buffer and copies them
 * in order. Nothing is copied before the end, so each text must stay in place and unchanged until
 * then. The identity cookie is made by a function of its own and goes only into mini requests,
 * where a caller's Cookie line is joined to it.
 */
#include "http_request.h"

#include "ov_base_codec.h"
#include "ov_device.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_peer.h"
#include "ov_settings.h"
#include "ov_string.h"

// With every optional part present a request takes fewer than 30 pieces, so MAX_SEGMENTS leaves
// some room. Count again when adding header lines.
enum : uint32_t {
    MAX_PATH_LENGTH = 1024,
    MIN_REQUEST_BUFFER = 512,
    MAX_SEGMENTS = 40,
    NET_TYPE_WAP_GZIP_QUIRK = 0x10001, // a WAP network that mangles compressed POSTs
};

// The request is assembled as a list of pieces (pointer and length), so
// that its size is known before the buffer is taken and nothing is copied
// twice. Small formatted pieces live in the builder's scratch texts.
struct REQUEST_PIECES {
    const char *data[MAX_SEGMENTS];
    uint32_t length[MAX_SEGMENTS];
    uint32_t count;
    uint64_t total;
};

// Stores only the pointer, so the text must outlive the final copy. Empty pieces take no slot,
// which lets callers add optional texts untested. A piece beyond MAX_SEGMENTS is dropped without
// an error. The total has 64 bits, so the 32-bit lengths cannot overflow it.
static void add(REQUEST_PIECES *p, const char *data, uint32_t length)
{
    if (length == 0 || p->count == MAX_SEGMENTS)
        return;
    p->data[p->count] = data;
    p->length[p->count] = length;
    p->count++;
    p->total += length;
}

static void add_text(REQUEST_PIECES *p, const char *text)
{
    add(p, text, ov_strlen(text));
}

static bool is_empty(const char *text)
{
    return text == nullptr || text[0] == '\0';
}

// ":port" unless the port is 80.
static void port_suffix(uint32_t port, char *out, uint32_t size)
{
    // Port 80 leaves an empty text, which add() then skips; 8080 gives ":8080".
    out[0] = '\0';
    if (port != 80)
        ov_snprintf(out, size, ":%u", port);
}

// "ICP <product>_<version>" from the settings, 0 and empty when unset.
static void client_id(char *out, uint32_t size)
{
    // Both results are ignored, so these starting values are what remains when a setting is
    // absent, giving "ICP 0_".
    int32_t product = 0;
    char version[SETTINGS_TEXT_SIZE] = "";
    settings_get_int_item("system.ui_product", &product);
    settings_get_str_item("system.ui_version", version);
    ov_snprintf(out, size, "ICP %d_%s", product, version);
}

// A body is a form when it holds an '=' after its first byte and an '&'
// somewhere after that '='.
static bool is_form_body(const char *body, uint32_t length)
{
    // The first '=' found decides, since a later one has even fewer bytes after it. "a=1&b=2" is a
    // form; "a&b=1" is not, because its '&' comes too early.
    for (uint32_t i = 1; i < length; ++i) {
        if (body[i] != '=')
            continue;
        for (uint32_t j = i + 1; j < length; ++j)
            if (body[j] == '&')
                return true;
        return false;
    }
    return false;
}

// Lives as long as the piece list that points into it. auth is sized for the base64 form of 255
// bytes: 85 groups of 4 characters and a terminator, 341 in all.
struct SCRATCH {
    char port[16];
    char auth[((255 + 2) / 3) * 4 + 1];
    char length_line[128];
    char range[64];
    char client[SETTINGS_TEXT_SIZE + 32];
    char te_cookie[1024];
};

int http_te_cookie(char *out, uint32_t size, const char *client)
{
    char os[OV_OS_TEXT_MIN_BUFFER], device[OV_DEVICE_TEXT_MAX + 1];
    char hardware[OV_DEVICE_TEXT_MAX + 1], peerid[OV_PEERID_LEN + 1] = "";
    // The first of the three lookups that fails ends the function with its error, and out is not
    // written.
    int ret = ov_get_os(os, sizeof os);
    if (ret == 0)
        ret = ov_get_device_name(device, sizeof device);
    if (ret == 0)
        ret = ov_get_hardware_version(hardware, sizeof hardware);
    if (ret != 0)
        return ret;
    int32_t width = 0, height = 0;
    // The result is not checked; the zeros set above stand when no size is delivered, and the
    // cookie then reads "0x0".
    ov_get_screen_size(&width, &height);
    // An id that is not valid yet is still sent as it reads.
    get_peerid(peerid, sizeof peerid);
    peerid[OV_PEERID_LEN] = '\0';
    ov_snprintf(out, size, "TE=%s,%dx%d&%s&%s&%s&peerid=%s", os, width, height, client, device,
                hardware, peerid);
    return 0;
}

// Each error return comes before *buffer, *capacity and *length are changed, so the caller keeps a
// usable old buffer. None of the input texts may lie inside *buffer, because it can be freed or
// overwritten before they are read.
int http_create_request(char **buffer, uint32_t *capacity, const char *path, const char *referrer,
                        const char *host, uint32_t port, const char *user, const char *password,
                        const char *cookies, uint64_t range_start, uint64_t range_end,
                        uint32_t mini, uint32_t post, const char *post_body,
                        uint32_t post_body_length, uint32_t *length, uint32_t accept_gzip,
                        uint32_t send_gzip, uint64_t post_content_length)
{
    if (buffer == nullptr || capacity == nullptr || length == nullptr || path == nullptr ||
        host == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (ov_strlen(path) > MAX_PATH_LENGTH)
        return HTTP_ERR_PATH_TOO_LONG;
    const bool wap = (ov_get_net_type() & OV_NET_TYPE_WAP) != 0;
    SCRATCH s;
    REQUEST_PIECES p{};
    port_suffix(port, s.port, sizeof s.port);

    // 1. Request line; through the WAP gateway in absolute form.
    add_text(&p, post ? "POST " : "GET ");
    if (wap) {
        add_text(&p, "http://");
        add_text(&p, host);
        add_text(&p, s.port);
    }
    add_text(&p, path);
    add_text(&p, " HTTP/1.1\r\n");

    // 2. Host and credentials.
    add_text(&p, wap ? "X-Online-Host: " : "Host: ");
    add_text(&p, host);
    add_text(&p, s.port);
    add_text(&p, "\r\n");
    // Both parts are required: a user with an empty password sends no Authorization line.
    if (!is_empty(user) && !is_empty(password)) {
        char pair[256];
        int n = ov_snprintf(pair, sizeof pair, "%s:%s", user, password);
        int ret = ov_base64_encode(reinterpret_cast<const uint8_t *>(pair), n, s.auth);
        if (ret != 0)
            return ret;
        add_text(&p, "Authorization: Basic ");
        add_text(&p, s.auth);
        add_text(&p, "\r\n");
    }

    // 3. What is sent or asked for.
    if (post) {
        const char *type = post_body != nullptr && is_form_body(post_body, post_body_length)
                               ? "application/x-www-form-urlencoded"
                               : "application/octet-stream";
        // Content-Length states post_content_length, not the size of the body attached here. The
        // two may differ, as when post_body is null and only the head is written.
        ov_snprintf(s.length_line, sizeof s.length_line,
                    "Content-Length: %llu\r\nContent-Type: %s\r\n", post_content_length, type);
        add_text(&p, s.length_line);
    } else if (range_start != HTTP_NO_RANGE) {
        uint32_t n = ov_snprintf(s.range, sizeof s.range, "Range: bytes=%llu-", range_start);
        // range_end is exclusive while the header's last byte is inclusive: start 0 and end 100
        // give "bytes=0-99". An end of 0 or HTTP_NO_RANGE leaves the range open, as "bytes=0-".
        if (range_end != 0 && range_end != HTTP_NO_RANGE)
            n += ov_snprintf(s.range + n, sizeof s.range - n, "%llu", range_end - 1);
        ov_snprintf(s.range + n, sizeof s.range - n, "\r\n");
        add_text(&p, s.range);
    }

    // 4. Referrer.
    if (!is_empty(referrer)) {
        add_text(&p, "Referer: ");
        add_text(&p, referrer);
        add_text(&p, "\r\n");
    }

    // 5 and 6. The cookie text, merged into the identity cookie of a mini
    // transfer when it holds a Cookie line; then the client lines.
    const char *merged = mini && cookies ? ov_strstr(cookies, "Cookie:", 0) : nullptr;
    // The text goes in as it stands, so it must bring its own header names and line ends.
    if (!merged && cookies)
        add_text(&p, cookies);
    // Filled on WAP networks too, where no User-Agent is sent, because the identity cookie below
    // also uses it.
    client_id(s.client, sizeof s.client);
    if (wap) {
        add_text(&p, "Connection: close\r\n");
    } else {
        add_text(&p, "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98; ");
        add_text(&p, s.client);
        add_text(&p, ")\r\nConnection: Keep-Alive\r\nAccept: */*\r\n");
    }
    if (mini) {
        if (accept_gzip)
            add_text(&p, "Accept-Encoding: gzip,deflate\r\n");
        // This only labels the body, which is copied as given, so it must already be compressed.
        // The label is left out on the one network type when a gzip reply is accepted as well.
        if (post && send_gzip && !(accept_gzip && ov_get_net_type() == NET_TYPE_WAP_GZIP_QUIRK))
            add_text(&p, "Content-Encoding: gzip\r\n");
        int ret = http_te_cookie(s.te_cookie, sizeof s.te_cookie, s.client);
        if (ret != 0)
            return ret;
        add_text(&p, "Cookie: ");
        add_text(&p, s.te_cookie);
        if (merged) {
            // Skips the seven characters of "Cookie:" and one space, so "Cookie: a=1" is sent as
            // "Cookie: TE=...; a=1".
            const char *rest = merged + 7;
            if (*rest == ' ')
                rest++;
            add_text(&p, "; ");
            add_text(&p, rest);
            // The line end is added only when missing; a second one would make an empty line and
            // end the head too early.
            uint32_t n = ov_strlen(rest);
            if (n == 0 || rest[n - 1] != '\n')
                add_text(&p, "\r\n");
        } else {
            add_text(&p, "\r\n");
        }
    }

    // 7. End of the head, then the body.
    add_text(&p, "\r\n");
    if (post && post_body != nullptr)
        add(&p, post_body, post_body_length);

    // Sizes are handed back in 32 bits and the terminator needs a byte, so the largest request is
    // 0xFFFFFFFE bytes.
    if (p.total + 1 > 0xFFFFFFFFull)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t needed = static_cast<uint32_t>(p.total + 1);
    if (*buffer == nullptr || *capacity < needed) {
        uint32_t size =
            *buffer == nullptr && needed < MIN_REQUEST_BUFFER ? MIN_REQUEST_BUFFER : needed;
        void *mem = nullptr;
        // The new block is taken before the old one is freed, so a failed allocation leaves the
        // caller's buffer intact. Its old contents are not carried over.
        int ret = ov_malloc(size, &mem);
        if (ret != 0)
            return ret;
        if (*buffer != nullptr)
            ov_free(*buffer);
        *buffer = static_cast<char *>(mem);
        *capacity = size;
    }
    char *out = *buffer;
    for (uint32_t i = 0; i < p.count; ++i) {
        ov_memcpy(out, p.data[i], p.length[i]);
        out += p.length[i];
    }
    *out = '\0';
    *length = static_cast<uint32_t>(p.total);
    return 0;
}
