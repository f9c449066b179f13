// The HTTP server resource: one http or https URL a task can fetch its file
// from. Pipes on it write back what the server told them (redirect URL,
// cookies, file name, size, range support, keep-alive, the host that
// answered); for play URLs it also collects the timings of a play report.
// Engine thread only.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_url.h"
#include "resource.h"

struct HTTP_RESPONSE_HEADER;

enum : int {
    HTTP_RES_ERR_BAD_URL = 9223,      // missing, too long, unparsable, or not http(s)
    HTTP_RES_ERR_BAD_REDIRECT = 9237, // a Location that cannot be resolved
};

enum : uint32_t {
    HTTP_SERVER_FILE_NAME_MAX = 503,
    HTTP_FINAL_HOST_SIZE = 256,
    HTTP_PLAY_REPORT_SIZE = 1024,
};

struct HTTP_SERVER_RESOURCE {
    RESOURCE head; // kind 102
    URL_OBJECT url;
    URL_OBJECT *redirect_url; // null until the first redirect
    char *cookies;            // caller's cookie header text, ending in "\r\n"; null when none
    char *referrer;
    char *server_file_name; // Content-Disposition name, at most 503 characters
    uint32_t post;
    uint64_t reported_file_size;
    uint32_t redirect_connects;
    uint32_t origin;
    uint32_t chunked;
    uint32_t supports_ranges;
    uint32_t keep_alive;
    uint32_t accept_gzip;
    uint32_t send_gzip;
    uint32_t vaveri; // an offline-download server URL
    uint64_t post_content_length;
    uint32_t play_url;
    char final_host[HTTP_FINAL_HOST_SIZE];
    uint64_t received_total;
    // Body bytes read from this server on every pipe, whether the data
    // manager stored them or not (a reply cut short, a range already
    // present): beside the file's size it shows what was fetched twice.
    uint64_t body_read;
    uint32_t play_reporting;
    uint32_t play_mode;      // 0 absent, 1 "; mode=" starts with "0", 2 otherwise
    uint32_t creation_time;  // seconds
    uint32_t creation_clock; // ms, the base of the report's durations
    uint32_t first_connect;
    uint32_t first_reply;
    uint32_t first_reply_status;
    uint32_t redirect_connect;
    uint32_t redirect_reply;
    uint32_t redirect_reply_status;
    uint32_t first_data;
    uint32_t data_after_100k;
    uint32_t play_start;
    uint32_t bytes_at_play_start;
    uint32_t last_data;
    uint32_t end;
    uint32_t bitrate_class; // bytes per ms expected for the play URL's format
    LIST reply_cookies;     // HTTP_COOKIE pointers set by the servers' replies
    char *request_cookies;  // the cookie text last composed for a request
};

int init_http_resource_module(void);
int uninit_http_resource_module(void);

int http_resource_create(const char *url, uint32_t url_length, const char *referrer,
                         uint32_t referrer_length, uint32_t origin,
                         HTTP_SERVER_RESOURCE **resource);
int http_resource_destroy(HTTP_SERVER_RESOURCE **resource);

URL_OBJECT *http_resource_get_url_object(HTTP_SERVER_RESOURCE *resource); // null without host
URL_OBJECT *http_resource_get_redirect_url_object(HTTP_SERVER_RESOURCE *resource);
const char *http_resource_get_ref_url(HTTP_SERVER_RESOURCE *resource);
const char *http_resource_get_cookies(HTTP_SERVER_RESOURCE *resource);
// The caller's cookie text (task creation, server resources, user data).
int http_resource_set_cookies(HTTP_SERVER_RESOURCE *resource, const char *text, uint32_t length);
// Keeps each Set-Cookie line of a reply from the server at answered.
int http_resource_store_reply_cookies(HTTP_SERVER_RESOURCE *resource,
                                      const HTTP_RESPONSE_HEADER *header,
                                      const URL_OBJECT *answered);
// The cookie text for a request to url: the caller's text, with the reply
// cookies that match url joined to its Cookie line (or on a Cookie line of
// their own). Null when there is none; valid until the next call.
const char *http_resource_get_request_cookies(HTTP_SERVER_RESOURCE *resource,
                                              const URL_OBJECT *url);
int http_resource_set_server_return_file_name(HTTP_SERVER_RESOURCE *resource, const char *name,
                                              uint32_t length);
// From the "Host: " line of the request text, while none is known; the
// socket's peer address goes to the host-name map.
int http_resource_set_final_host(HTTP_SERVER_RESOURCE *resource, const char *request,
                                 int32_t socket);
const char *http_resource_get_final_host(HTTP_SERVER_RESOURCE *resource);
uint32_t http_resource_is_support_range(HTTP_SERVER_RESOURCE *resource);
int http_resource_set_post_content_len(HTTP_SERVER_RESOURCE *resource, uint64_t length);
uint64_t http_resource_get_post_content_len(HTTP_SERVER_RESOURCE *resource);
int http_resource_set_gzip(HTTP_SERVER_RESOURCE *resource, uint32_t on);
uint32_t http_resource_get_gzip(HTTP_SERVER_RESOURCE *resource);
int http_resource_set_send_gzip(HTTP_SERVER_RESOURCE *resource, uint32_t on);
uint32_t http_resource_get_send_gzip(HTTP_SERVER_RESOURCE *resource);
int http_resource_set_vaveri(HTTP_SERVER_RESOURCE *resource, uint32_t on);
uint32_t http_resource_is_vaveri(HTTP_SERVER_RESOURCE *resource);
int http_resource_set_last_modified(HTTP_SERVER_RESOURCE *resource, const char *text,
                                    uint32_t length);

// Resolves a Location against the URL that answered (the resource's own URL
// when answered is null) and makes it the redirect URL: 0 or 9237.
int http_resource_set_redirect_url(HTTP_SERVER_RESOURCE *resource, const URL_OBJECT *answered,
                                   const char *location, uint32_t length);
// For a URL with a query: its path up to the '?' cut after the last '/'.
// Null otherwise; valid until the next call.
const char *http_resource_get_dynamic_path(HTTP_SERVER_RESOURCE *resource);
// 1 when a valid file name was written, else 0.
int http_resource_get_file_name(HTTP_SERVER_RESOURCE *resource, char *name, uint32_t capacity,
                                uint32_t allow_fallback);

int http_resource_vod_ui_notify_start_play(HTTP_SERVER_RESOURCE *resource);
const char *http_resource_get_vod_report(HTTP_SERVER_RESOURCE *resource);
// Values of "&specid=", "&ui=" and "&g=" in a URL, in process-wide buffers.
const char *http_resource_vod_url_find_specid(const char *url);
const char *http_resource_vod_url_find_uid(const char *url);
const char *http_resource_vod_url_find_gcid(const char *url);
uint32_t http_resource_vod_url_get_bitrate_speed(const char *url);

// RFC 3986 reference resolution of location against base, into out.
int http_resolve_location(const URL_OBJECT *base, const char *location, uint32_t length,
                          URL_OBJECT *out);
