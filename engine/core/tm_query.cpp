// The URL identity query: asks a hub who a URL's file is (size and content
// ids) without creating a task. The query record's address is the caller's
// handle and the hub requester.
#include <cstring>

#include "gq_api.h"
#include "gq_check.h"
#include "ov_base_codec.h"
#include "ov_cid.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "ov_url.h"
#include "p2sp_task.h"
#include "res_query.h"
#include "task_manager.h"
#include "tm_internal.h"

namespace
{

enum : uint32_t {
    URL_SIZE = 1024,
    EXAMINED_LENGTH = 8, // shorter texts are taken as they are
    PLAY_NAME_SIZE = 504,
};

// Allocated by query_shub_by_url and kept in g_queries until the answer, a failed start or
// shutdown frees it. It holds its own copy of the callback and user_data, since the caller's
// request need not outlive the API call.
struct TM_QUERY {
    // First, so that the query's address is a requester of no task: the
    // hub layer hands the servers and peers of every answer to the tasks'
    // resource handlers, which take nothing from a requester without one.
    DT_REQUESTER requester;
    gq_shub_callback callback;
    uintptr_t user_data;
};

// The request is not const: ask may write the cid and size read from a URL back into it.
struct QUERY_CALL {
    TM_CALL head;
    GQ_SHUB_REQUEST *request;
    uintptr_t *handle;
};

// Queries whose answer has not come, freed at shutdown.
LIST g_queries;
// Set with the first query; tm_query_uninit relies on it to avoid walking a list that was never
// initialised.
bool g_queries_ready;

// Unlinks the record before freeing it, so that tm_query_uninit cannot free it a second time. The
// walk stops at the match because the erased iterator may not be advanced.
void forget_query(TM_QUERY *query)
{
    for (LIST_ITERATOR it = list_begin(&g_queries); it != list_end(&g_queries);
         it = list_next(it)) {
        if (it->data == reinterpret_cast<uintptr_t>(query)) {
            list_erase(&g_queries, it);
            break;
        }
    }
    ov_free(query);
}

// Turns a hub answer into the caller's callback and ends the query: the record is freed right
// after the callback, so the handle is dead from then on. The answer itself is on this stack, and
// a callback must copy what it wants to keep.
int32_t notify_shub(uintptr_t requester, int32_t result, uint32_t no_result, uint32_t size_lo,
                    uint32_t size_hi, const uint8_t *cid, const uint8_t *gcid, uint32_t,
                    const uint8_t *, uint32_t, uint32_t, uint8_t, uint32_t, const char *suffix)
{
    TM_QUERY *query = reinterpret_cast<TM_QUERY *>(requester);
    GQ_SHUB_ANSWER answer = {};
    answer.user_data = query->user_data;
    // Only the low byte of the sum reaches the caller: result 0 with no_result 1 gives 1, and -1
    // with no_result 0 gives 255. Size, ids and suffix are filled in only when the byte is 0.
    answer.result = static_cast<uint32_t>(result + static_cast<int32_t>(no_result)) & 0xFFu;
    if (answer.result == 0) {
        // Widened before the shift, which would otherwise overflow 32 bits: size_hi 1 and size_lo
        // 0 give 4294967296.
        answer.file_size = (static_cast<uint64_t>(size_hi) << 32) | size_lo;
        if (cid)
            memcpy(answer.cid, cid, GQ_CID_SIZE);
        if (gcid)
            memcpy(answer.gcid, gcid, GQ_CID_SIZE);
        // The answer starts zeroed and its last byte is never written, so a suffix that is too
        // long is cut but stays terminated.
        if (suffix)
            strncpy(answer.suffix, suffix, sizeof(answer.suffix) - 1);
    }
    query->callback(&answer);
    forget_query(query);
    return 0;
}

int ask_by_cid(TM_QUERY *query, GQ_SHUB_REQUEST *request)
{
    if (ov_is_cid_valid(request->cid) != 1)
        return OV_ERR_INVALID_ARGUMENT;
    // The size is optional; without one the hub is asked with 0.
    uint64_t size = request->file_size ? *request->file_size : 0;
    return res_query_shub_by_cid(reinterpret_cast<uintptr_t>(query), notify_shub, request->cid,
                                 static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32), 0,
                                 "", 0, 1, 0, 0, 0);
}

// Picks the way to ask from the form of the URL: ed2k links go to the emule query, an empty URL or
// a parsed VOD URL is asked by cid, and the rest is asked by URL. A nonzero return means the
// caller must drop the query.
int ask(TM_QUERY *query, GQ_SHUB_REQUEST *request)
{
    const char *url = request->url ? request->url : "";
    char text[URL_SIZE] = {};
    if (ov_strlen(url) > EXAMINED_LENGTH) {
        if (ov_strnicmp(url, "galvor://", 9) == 0) {
            // The unwrapped URL replaces the link and carries on below like one passed in
            // directly.
            int ret = tm_unwrap_galvor(url + 9, text);
            if (ret != 0)
                return ret;
            url = text;
        } else if (ov_strnicmp(url, "magnet:?", 8) == 0) {
            return OV_ERR_INVALID_ARGUMENT;
        } else if (ov_strnicmp(url, "ed2k://", 7) == 0) {
            // Copied because ov_replace_7c edits its text in place and the caller's URL is const.
            strncpy(text, url, sizeof(text) - 1);
            if (ov_strnicmp(text, "ed2k://%7", 9) == 0)
                ov_replace_7c(text);
            return emule_just_query_file_info(reinterpret_cast<uintptr_t>(query), text);
        }
    }
    uint32_t length = ov_strlen(url);
    uint8_t gcid[GQ_CID_SIZE];
    char name[PLAY_NAME_SIZE];
    uint64_t size = 0;
    // An empty URL skips the parser, so request->cid is still the caller's own; otherwise the
    // parser is given request->cid to fill. Both cases then ask by cid.
    if (length == 0 || ov_parse_miravu_vod_url(url, length, gcid, request->cid, &size, name) == 0) {
        // Only a size parsed from the URL is stored; with an empty URL the caller's size must
        // survive for ask_by_cid.
        if (length != 0 && request->file_size)
            *request->file_size = size;
        return ask_by_cid(query, request);
    }
    URL_OBJECT object;
    // The object is not used afterwards; the conversion serves to refuse a malformed URL before
    // the hub is asked.
    int ret = ov_url_to_object(url, length, &object);
    if (ret != 0)
        return ret;
    return res_query_shub_by_url(reinterpret_cast<uintptr_t>(query), notify_shub, url,
                                 request->referrer ? request->referrer : "", 0, 1, 0, 0);
}

int query_shub_by_url(GQ_SHUB_REQUEST *request, uintptr_t *handle)
{
    int ret = tm_check_manager();
    if (ret != 0)
        return ret;
    if (!g_queries_ready) {
        list_init(&g_queries);
        g_queries_ready = true;
    }
    void *mem = nullptr;
    ret = ov_malloc(sizeof(TM_QUERY), &mem);
    if (ret != 0)
        return ret;
    TM_QUERY *query = static_cast<TM_QUERY *>(mem);
    *query = {{nullptr, 0}, request->callback, request->user_data};
    // Listed before the hub is asked, so a started query can be found at shutdown. If the push
    // fails the record is in no list and is freed directly.
    ret = list_push(&g_queries, reinterpret_cast<uintptr_t>(query));
    if (ret != 0) {
        ov_free(query);
        return ret;
    }
    ret = ask(query, request);
    // Nothing was started, so the record is unlinked and freed here, and the handle is left
    // unwritten.
    if (ret != 0) {
        forget_query(query);
        return ret;
    }
    *handle = reinterpret_cast<uintptr_t>(query);
    return 0;
}

void handle_query(TM_CALL *call)
{
    QUERY_CALL *c = reinterpret_cast<QUERY_CALL *>(call);
    tm_finish_call(call, query_shub_by_url(c->request, c->handle));
}

} // namespace

// Lets an answer from another source end in notify_shub too. The arguments it lacks are passed as
// zeros, which notify_shub ignores; the query is freed here as well.
int tm_res_query_notify_shub_handler(uintptr_t requester, int32_t result, uint32_t no_result,
                                     uint32_t size_lo, uint32_t size_hi, const uint8_t *cid,
                                     const uint8_t *gcid, const char *suffix)
{
    return notify_shub(requester, result, no_result, size_lo, size_hi, cid, gcid, 0, nullptr, 0, 0,
                       0, 0, suffix);
}

void tm_query_uninit(void)
{
    if (!g_queries_ready)
        return;
    uintptr_t value = 0;
    while (list_pop(&g_queries, &value) == 0 && value) {
        // Cancelled while the record still exists, since its address is the key of the hub
        // request. The callbacks of these queries are not run.
        res_query_cancel_by_requester(value);
        ov_free(reinterpret_cast<void *>(value));
    }
}

// Waits only until the query has been started, not for the hub. A return of 0 means the handle is
// valid and the answer will come through the callback.
int gq_query_shub_by_url(GQ_SHUB_REQUEST *request, uintptr_t *handle)
{
    if (!gq_is_initialized())
        return OV_ERR_GENERIC;
    if (!request || !request->callback || !handle)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    QUERY_CALL call = {};
    call.head.handler = handle_query;
    call.request = request;
    call.handle = handle;
    return tm_post_function(&call.head);
}

// A "galvor://" link carries a Base64 URL framed by two characters at each
// end; a "/" after the Base64 text is not part of it.
int tm_unwrap_galvor(const char *text, char *out)
{
    char encoded[URL_SIZE] = {};
    uint32_t length = ov_strlen(text);
    if (length >= URL_SIZE)
        return OV_ERR_INVALID_ARGUMENT;
    memcpy(encoded, text, length);
    if (length != 0 && encoded[length - 1] == '/')
        encoded[length - 1] = 0;
    // The extra zeroed byte keeps the decoded text terminated for ov_strlen.
    uint8_t decoded[OV_BASE64_DECODE_SIZE(URL_SIZE) + 1] = {};
    if (ov_base64_decode(encoded, decoded, nullptr) != 0)
        return OV_ERR_INVALID_ARGUMENT;
    length = ov_strlen(reinterpret_cast<char *>(decoded));
    if (length < 4)
        return OV_ERR_INVALID_ARGUMENT;
    memcpy(out, decoded + 2, length - 4);
    out[length - 4] = 0;
    return 0;
}
