/*
 * Wraps the engine's C calls so that callers deal in strings and small structs. A request leaves
 * through detectPage; its reply arrives in a callback, is copied and reaches the one installed
 * sink on the main thread, after which linkIds and linkRecord read what was found. The task
 * lookups each fill a zeroed key and share one final call.
 */
#include "NBDetectEngine.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "em_detect.h"
#include "fnd_dispatch.h"
#include "gqm_api.h"
#include "vaveri_records.h"

static std::function<void(const NBDetectPageReply &)> g_sink;

void NBDetectSetPageSink(std::function<void(const NBDetectPageReply &)> sink)
{
    g_sink = std::move(sink);
}

namespace
{

// A text field of the engine's record, up to its first zero byte.
template <size_t N> std::string text_of(const char (&field)[N])
{
    // A field filled to its last byte has no zero byte, so the search is bounded by the array's
    // size.
    return std::string(field, strnlen(field, N));
}

// Engine manager thread: the whole record is copied, then read on the main
// thread.
void get_downloadable_url_num_callback(VAVERI_WEBPAGE_RESULT *result)
{
    // The block below runs after this callback may have returned, so it must not read through the
    // engine's pointer.
    auto copy = std::make_shared<VAVERI_WEBPAGE_RESULT>(*result);
    fnd::dispatchMainAsync([copy] {
        NBDetectPageReply reply;
        reply.actionId = copy->action_id;
        reply.pageUrl = text_of(copy->page_url);
        reply.result = copy->result;
        reply.linkCount = copy->link_count;
        if (g_sink)
            g_sink(reply);
    });
}

int task_id_by(VAVERI_EIGENVALUE &key, uint64_t *taskId)
{
    *taskId = 0;
    return gqm_vaveri_get_task_id_by_eigenvalue(&key, taskId);
}

} // namespace

namespace NBDetectEngine
{

int detectPage(const std::string &pageUrl)
{
    uint32_t actionId = 0; // not kept: a newer page's request drops this one
    return gqm_vaveri_get_downloadable_url_from_webpage(
        pageUrl.c_str(), 0, get_downloadable_url_num_callback, &actionId);
}

int linkIds(const std::string &pageUrl, uint32_t *ids, uint32_t *count)
{
    return gqm_vaveri_get_downloadable_url_ids(pageUrl.c_str(), ids, count);
}

int linkRecord(uint32_t linkId, NBDetectLinkRecord *out)
{
    EM_DOWNLOADABLE_URL record = {};
    // On failure the caller's record is left untouched.
    if (int status = gqm_vaveri_get_downloadable_url_info(linkId, &record))
        return status;
    out->urlType = record.url_type;
    out->offlineStatus = static_cast<int32_t>(record.status);
    out->size = record.file_size;
    out->name = text_of(record.name);
    out->url = text_of(record.url);
    return 0;
}

int taskIdByContentHash(const std::string &hex40, uint64_t *taskId)
{
    VAVERI_EIGENVALUE key{};
    key.kind = 1;
    // A shorter hash leaves the rest of the field zero, and a longer one is cut to the field's
    // size.
    memcpy(key.content, hex40.data(), std::min(hex40.size(), sizeof key.content));
    return task_id_by(key, taskId);
}

int taskIdByLink(int32_t kind, const std::string &link, uint64_t *taskId)
{
    VAVERI_EIGENVALUE key{};
    key.kind = kind;
    // The key borrows the caller's text for the length of this call; the length is in bytes.
    key.link = link.c_str();
    key.link_length = static_cast<int32_t>(link.size());
    return task_id_by(key, taskId);
}

} // namespace NBDetectEngine
