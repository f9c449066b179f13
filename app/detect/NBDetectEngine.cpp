#include "NBDetectEngine.h"

#include <algorithm>
#include <cstring>
#include <memory>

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

// Layout of the engine's detected-link record.
enum : size_t {
    LINK_RECORD_SIZE = 1560,
    LINK_TYPE_AT = 4,
    LINK_STATUS_AT = 12,
    LINK_SIZE_AT = 16,
    LINK_NAME_AT = 24,
    LINK_NAME_SIZE = 512,
    LINK_URL_AT = 536,
    LINK_URL_SIZE = 1024,
};

std::string text_at(const uint8_t *record, size_t at, size_t size)
{
    const char *p = reinterpret_cast<const char *>(record + at);
    return std::string(p, strnlen(p, size));
}

template <typename T> T word_at(const uint8_t *record, size_t at)
{
    T value;
    memcpy(&value, record + at, sizeof value);
    return value;
}

// Engine manager thread: the whole record is copied, then read on the main
// thread.
void get_downloadable_url_num_callback(VAVERI_WEBPAGE_RESULT *result)
{
    auto copy = std::make_shared<VAVERI_WEBPAGE_RESULT>(*result);
    fnd::dispatchMainAsync([copy] {
        NBDetectPageReply reply;
        reply.actionId = copy->action_id;
        reply.pageUrl.assign(copy->page_url, strnlen(copy->page_url, sizeof copy->page_url));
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
    uint8_t record[LINK_RECORD_SIZE] = {};
    if (int status = gqm_vaveri_get_downloadable_url_info(linkId, record))
        return status;
    out->urlType = word_at<int32_t>(record, LINK_TYPE_AT);
    out->offlineStatus = word_at<int32_t>(record, LINK_STATUS_AT);
    out->size = word_at<uint64_t>(record, LINK_SIZE_AT);
    out->name = text_at(record, LINK_NAME_AT, LINK_NAME_SIZE);
    out->url = text_at(record, LINK_URL_AT, LINK_URL_SIZE);
    return 0;
}

int taskIdByContentHash(const std::string &hex40, uint64_t *taskId)
{
    VAVERI_EIGENVALUE key{};
    key.kind = 1;
    memcpy(key.content, hex40.data(), std::min(hex40.size(), sizeof key.content));
    return task_id_by(key, taskId);
}

int taskIdByLink(int32_t kind, const std::string &link, uint64_t *taskId)
{
    VAVERI_EIGENVALUE key{};
    key.kind = kind;
    key.link = link.c_str();
    key.link_length = static_cast<int32_t>(link.size());
    return task_id_by(key, taskId);
}

} // namespace NBDetectEngine
