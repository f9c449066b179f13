// The play report of an HTTP server resource and the URL value finders it
// uses.
#include "http_resource.h"
#include "ov_device.h"
#include "ov_format.h"
#include "ov_net.h"
#include "ov_peer.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_time.h"
#include "ov_url_code.h"

// The text after key up to the next '&' or the end, into out (cut to size - 1).
static const char *find_value(const char *url, const char *key, char *out, uint32_t size)
{
    // The empty string is stored first, so a null URL or a missing key answers "" and callers need
    // no null test.
    out[0] = '\0';
    const char *at = url ? ov_strstr(url, key, 0) : nullptr;
    if (at == nullptr)
        return out;
    // The keys carry their '&' and '=', which keeps "&g=" from matching the tail of a longer name
    // such as "msg=".
    at += ov_strlen(key);
    uint32_t n = 0;
    while (at[n] != '\0' && at[n] != '&' && n < size - 1) {
        out[n] = at[n];
        ++n;
    }
    out[n] = '\0';
    return out;
}

const char *http_resource_vod_url_find_specid(const char *url)
{
    // Each finder has its own buffer, so its result survives calls to the other finders but not
    // the next call of the same one.
    static char value[64];
    return find_value(url, "&specid=", value, sizeof value);
}

const char *http_resource_vod_url_find_uid(const char *url)
{
    static char value[128];
    return find_value(url, "&ui=", value, sizeof value);
}

const char *http_resource_vod_url_find_gcid(const char *url)
{
    static char value[128];
    return find_value(url, "&g=", value, sizeof value);
}

uint32_t http_resource_vod_url_get_bitrate_speed(const char *url)
{
    // A specid outside this table, or none at all, falls through to 250. For example
    // "&specid=40752&ui=1" yields "40752" and so 100.
    static const struct {
        const char *specid;
        uint32_t rate;
    } classes[] = {
        {"86528", 70},   {"40752", 100},  {"40762", 100},  {"225792", 150},
        {"225536", 150}, {"226048", 150}, {"282880", 200}, {"283392", 200},
        {"283136", 200}, {"356608", 300}, {"356864", 300}, {"357120", 300},
    };
    const char *specid = http_resource_vod_url_find_specid(url);
    for (const auto &c : classes)
        if (ov_strcmp(specid, c.specid) == 0)
            return c.rate;
    return 250;
}

// Each call overwrites the earlier stamp and byte count. With reporting off it changes nothing and
// still answers 0.
int http_resource_vod_ui_notify_start_play(HTTP_SERVER_RESOURCE *resource)
{
    if (!resource->play_reporting)
        return 0;
    ov_time_ms(&resource->play_start);
    resource->bytes_at_play_start = static_cast<uint32_t>(resource->received_total);
    return 0;
}

// later - earlier, or 0 when the later stamp is missing.
static uint32_t span(uint32_t later, uint32_t earlier)
{
    // Unsigned subtraction stays right when the millisecond clock wraps between the stamps: 0x10 -
    // 0xFFFFFFF0 gives 32.
    return later != 0 ? later - earlier : 0;
}

// Answers a static buffer that the next call rewrites, or null when the resource does not report.
const char *http_resource_get_vod_report(HTTP_SERVER_RESOURCE *r)
{
    static char report[HTTP_PLAY_REPORT_SIZE];
    if (!r->play_reporting)
        return nullptr;
    // Stamped only once, so a second report of the same resource keeps the same end and total
    // time.
    if (r->end == 0)
        ov_time_ms(&r->end);
    char version[SETTINGS_TEXT_SIZE] = "";
    int32_t product = 0;
    settings_get_str_item("system.ui_version", version);
    settings_get_int_item("system.ui_product", &product);
    char peerid[OV_PEERID_LEN + 1] = "";
    get_peerid(peerid, sizeof peerid);
    peerid[OV_PEERID_LEN] = '\0';
    char os[OV_OS_TEXT_MIN_BUFFER] = "", os_encoded[OV_OS_TEXT_MIN_BUFFER * 3] = "";
    ov_get_os(os, sizeof os);
    if (url_object_encode_ex(os, os_encoded, sizeof os_encoded) < 0)
        os_encoded[0] = '\0';
    os_encoded[63] = '\0';
    char hardware[OV_DEVICE_TEXT_MAX + 1] = "";
    ov_get_hardware_version(hardware, sizeof hardware);
    uint32_t now = 0;
    ov_time(&now);

    char uid[128], specid[64], gcid[128];
    // Copied out at once, because the finders answer process-wide buffers that a later lookup
    // overwrites.
    ov_strncpy(uid, http_resource_vod_url_find_uid(r->url.path), sizeof uid);
    ov_strncpy(specid, http_resource_vod_url_find_specid(r->url.path), sizeof specid);
    ov_strncpy(gcid, http_resource_vod_url_find_gcid(r->url.path), sizeof gcid);
    const char *host = r->final_host[0]  ? r->final_host
                       : r->redirect_url ? r->redirect_url->host
                                         : r->url.host;
    // Data timings count from the reply that led to the body: with first_reply 1000,
    // redirect_reply 1300 and first_data 1450, u17 is 150.
    uint32_t data_base = r->redirect_reply ? r->redirect_reply : r->first_reply;
    uint32_t total_ms = span(r->end, r->creation_clock);
    // Maps 0, 1, 2 to -1, 0, 1, so an absent mode is told apart from mode 0.
    int32_t mode = r->play_mode == 0 ? -1 : static_cast<int32_t>(r->play_mode) - 1;
    const char *imei = get_imei();

    // The arguments must keep the order and width of the format: the 64-bit counts go to %llu. u24
    // is the mean bytes per ms, and its + 1 avoids a division by zero: 1000000 bytes in 999 ms
    // give 1000.
    ov_snprintf(
        report, sizeof report,
        "u1=%s&u2=%s&u3=%s&u4=%s&u5=%u&u6=%s&u7=0x%X&u8=%s&u9=%d&u10=%u&u11=%u&u12=%u"
        "&u13=%u&u14=%u&u15=%u&u16=%u&u17=%u&u18=%u&u19=%u&u20=%u&u21=%u&u22=%llu"
        "&u23=%llu&u24=%llu&u25=%s&u26=%s&u27=%s&u28=%d",
        version, peerid, imei ? imei : "", uid, now, os_encoded, ov_get_net_type(), hardware,
        product, r->creation_time, span(r->first_connect, r->creation_clock),
        span(r->first_reply, r->first_connect), r->first_reply_status,
        span(r->redirect_connect, r->first_reply), span(r->redirect_reply, r->redirect_connect),
        r->redirect_reply_status, span(r->first_data, data_base),
        span(r->data_after_100k, data_base), span(r->play_start, r->creation_clock),
        r->bytes_at_play_start, total_ms, r->reported_file_size, r->received_total,
        r->received_total / (static_cast<uint64_t>(total_ms) + 1), specid, host, gcid, mode);
    return report;
}
