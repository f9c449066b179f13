// BT file lists and play URLs.
#include "lx_xml_requests.h"

#include <cstdio>
#include <cstring>

#include "lx_action.h"
#include "lx_xml_replies.h"
#include "ov_gzip.h"
#include "ov_mem.h"
#include "ov_number.h"

namespace
{

// Asks the service for a BT task's file list or a file's play URLs and hands the answer to the
// application. A request checks login and network, copies its parameters into a new action, writes
// an XML document, packs it into the action's body and sends it. The action's completion unpacks
// the reply file, has it read, reduces the possible errors to one result, calls the callback and
// frees the action. Both kinds use the manager state g_lx, whose store can answer a file list
// without a request.
#define XML_DECLARATION "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
// Takes seven arguments: user id, name, number, rank, net, ip and from. Both documents pass them
// first and in this order, so a change here needs the same change in both snprintf calls.
#define USER_ELEMENT                                                                               \
    "<user id=\"%llu\" name=\"%s\" newno=\"%s\" vip_level=\"%d\" net=\"%d\" ip=\"%u\" key=\"\" "   \
    "from=\"%d\"/>\r\n"

enum : uint32_t {
    DOCUMENT_SIZE = 4096,
    // An account text escaped: at most six bytes for each of its 63.
    ESCAPED_TEXT_SIZE = LX_ACCOUNT_TEXT_SIZE * 6,
};

// Text for an attribute value: the characters that would end or change the
// markup are written as entities.
void escape_xml(const char *text, char *out, uint32_t size)
{
    uint32_t n = 0;
    for (; *text; ++text) {
        const char *entity = nullptr;
        switch (*text) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        }
        uint32_t length = entity ? (uint32_t)strlen(entity) : 1;
        // Keeps one byte for the closing zero and never splits an entity. With size 6, "a&" gives
        // "a": 1 + 5 is not below 6. With size 7 it gives "a&amp;".
        if (n + length >= size)
            break;
        memcpy(out + n, entity ? entity : text, length);
        n += length;
    }
    out[n] = '\0';
}

// The user element's values from the manager state.
struct USER_TEXTS {
    char name[ESCAPED_TEXT_SIZE];
    char number[ESCAPED_TEXT_SIZE];
};

void user_texts(USER_TEXTS *u)
{
    escape_xml(g_lx.account_name, u->name, sizeof(u->name));
    escape_xml(g_lx.account_number, u->number, sizeof(u->number));
}

// snprintf returns the length it wanted, so a result of size or more means the text was cut. For
// size 4096, 4095 is a whole document and 4096 gives 0, which pack refuses.
uint32_t written(int n, uint32_t size)
{
    return n > 0 && (uint32_t)n < size ? (uint32_t)n : 0;
}

// Packs the document into the action's body; -1 when packing does not shrink it.
int pack(LX_ACTION *a, const char *document, uint32_t length)
{
    // Goes in as the room in the body and comes back as the packed length.
    uint32_t capacity = a->body_capacity;
    if (length == 0 || ov_zip_data(document, length, a->body, &capacity) != 0)
        return -1;
    a->body_length = capacity;
    a->compressed = 1;
    return 0;
}

// Login is tested before the network, so a user who is not logged in gets -1 even when offline.
int check_online(void)
{
    if (!lx_logged_in())
        return -1;
    return lx_net_ok() ? 0 : OV_ERR_NO_NETWORK;
}

// Copies of the first count files of the task, in id order (an ov_malloc
// array; none for count 0).
int copy_files(LX_TASK *task, uint32_t count, VAVERI_BT_SUB_FILE_INFO **files)
{
    *files = nullptr;
    if (count == 0)
        return 0;
    void *mem = nullptr;
    // The array is not zeroed, so count must not exceed the files in the map, or the last records
    // stay unset. Both callers keep to this: one passes the map's size, the other cuts its number
    // to it.
    int ret = ov_malloc(sizeof(VAVERI_BT_SUB_FILE_INFO) * count, &mem);
    if (ret != 0)
        return ret;
    *files = static_cast<VAVERI_BT_SUB_FILE_INFO *>(mem);
    uint32_t i = 0;
    for (MAP_ITERATOR it = map_begin(&task->sub_files);
         it != map_end(&task->sub_files) && i < count; it = map_next(&task->sub_files, it))
        (*files)[i++] = *reinterpret_cast<VAVERI_BT_SUB_FILE_INFO *>(map_pair(it)->value);
    return 0;
}

// Parameters and result both live inside the action, so it is freed last, after the callback has
// returned.
void complete_bt_list(LX_ACTION *a)
{
    const VAVERI_BT_FILE_LIST_PARAM &p = a->param.bt_list;
    VAVERI_BT_FILE_LIST_RESULT *r = &a->res.bt_list;
    r->action_id = (int32_t)a->transfer_id;
    r->task_id = p.task_id;
    r->user_data = p.user_data;
    r->result = a->result;
    if (a->result == 0) {
        LX_TASK *task = lx_store_find(&g_lx.store, p.task_id);
        // A request without a callback only refreshes the store. For list type 0 the old files go
        // first, so that those missing from the new reply do not linger; with a callback the reply
        // is merged into what is held.
        if (!p.callback && p.list_type == 0 && task)
            lx_task_clear_sub_files(task);
        LX_BT_LIST_NUMBERS numbers = {};
        LX_XML_OUTCOME outcome = {};
        int ret =
            ov_unzip_file(a->reply_path) == 0
                ? lx_read_bt_file_list(a->reply_path, &g_lx.store, p.task_id, &numbers, &outcome)
                : -1;
        // The reply's own status takes the place of the HTTP one, so that lx_http_status_result
        // judges it. A reader or unpacking error comes before that judgement, and outcome.error
        // counts only when both passed.
        a->http_status = outcome.status != 0 ? outcome.status : a->http_status;
        if (ret == 0)
            ret = lx_http_status_result(a);
        r->result = ret != 0 ? ret : outcome.error;
        r->total_number = numbers.total_number;
        r->list_number = numbers.list_number;
        task = lx_store_find(&g_lx.store, p.task_id);
        if (r->result == 0 && r->list_number > 0 && p.callback) {
            // Never more records than the store holds for the task.
            uint32_t stored = task ? map_size(&task->sub_files) : 0;
            // A reply claiming 50 files when the store holds 20 is reported as 20. When the task
            // is gone, stored is 0 and the callback gets an empty list with result 0.
            if ((uint32_t)r->list_number > stored)
                r->list_number = (int32_t)stored;
            r->result = task ? copy_files(task, (uint32_t)r->list_number, &r->files) : 0;
        }
    }
    if (p.callback)
        p.callback(r);
    // The array lasts only for the callback; the application must copy what it wants to keep.
    if (r->files)
        ov_free(r->files);
    lx_action_free(a);
}

void complete_vod(LX_ACTION *a)
{
    const VAVERI_VOD_URL_PARAM &p = a->param.vod;
    VAVERI_VOD_URL_RESULT *r = &a->res.vod;
    r->head.action_id = (int32_t)a->transfer_id;
    r->head.user_data = p.user_data;
    r->head.result = a->result;
    if (a->result == 0) {
        // A reply that does not unpack is read as it came.
        ov_unzip_file(a->reply_path);
        LX_XML_OUTCOME outcome = {};
        int ret = lx_read_vod_url(a->reply_path, p.video_type, r, &outcome);
        a->http_status = outcome.status != 0 ? outcome.status : a->http_status;
        if (ret == 0)
            ret = lx_http_status_result(a);
        r->head.result = ret != 0 ? ret : outcome.error;
        if (r->head.result == 0) {
            // The reply's records carry no hashes for the whole file, so the caller's are copied
            // from the request, on success only.
            memcpy(r->cid, p.cid, sizeof(r->cid));
            memcpy(r->gcid, p.gcid, sizeof(r->gcid));
            bool any = false;
            for (const VAVERI_PLAY_SLOT &slot : r->slots)
                any |= slot.url[0] != '\0';
            // A reply that parsed well but filled no slot is still a failure; fragments alone do
            // not count.
            if (!any)
                r->head.result = VAVERI_ERR_NO_PLAY_URL;
        }
    }
    if (p.callback)
        p.callback(r);
    // Outside the success branch on purpose: the reader may have allocated the fragments before it
    // met an error.
    if (r->fragments)
        ov_free(r->fragments);
    lx_action_free(a);
}

// Takes over the action: it is freed here when packing fails and handed to lx_send_action
// otherwise, so callers must not touch it afterwards.
int send_document(LX_ACTION *a, const char *document, uint32_t length, uint32_t *id)
{
    int ret = pack(a, document, length);
    if (ret != 0) {
        lx_action_free(a);
        return ret;
    }
    return lx_send_action(a, LX_KEEP_DOWNLOADS, id);
}

} // namespace

// Returns the length without the closing zero, or 0 when the document does not fit. The filter is
// fixed at 0, and the 64-bit ids are cast because variadic arguments are not converted to what
// "%llu" expects.
uint32_t lx_bt_file_list_document(const VAVERI_BT_FILE_LIST_PARAM *p, char *out, uint32_t size)
{
    USER_TEXTS u;
    user_texts(&u);
    int n = snprintf(out, size,
                     XML_DECLARATION "<VaveriProtocol Version=\"1.0\">\r\n\t\t<Command "
                                     "id=\"getbtlist_req\">\r\n\t\t" USER_ELEMENT
                                     "\t\t<bttask>\r\n\t\t<maintask id=\"%llu\" filter=\"%d\" "
                                     "type=\"%d\" offset=\"%d\" num=\"%d\" fileattribute "
                                     "=\"%d\"/>\r\n\t\t</bttask>\r\n\t\t</Command>\r\n\t\t</"
                                     "VaveriProtocol>\r\n",
                     (unsigned long long)g_lx.user_id, u.name, u.number, g_lx.vip_rank, g_lx.net,
                     g_lx.local_ip, g_lx.from, (unsigned long long)p->task_id, 0, p->list_type,
                     p->offset, p->count, p->file_attribute);
    return written(n, size);
}

uint32_t lx_vod_url_document(const VAVERI_VOD_URL_PARAM *p, char *out, uint32_t size)
{
    USER_TEXTS u;
    user_texts(&u);
    // str2hex is given 40 of the 41 bytes, so the last one stays zero from the initialiser and
    // ends the text.
    char gcid[41] = {}, cid[41] = {};
    str2hex(p->gcid, VAVERI_CID_SIZE, gcid, 40);
    str2hex(p->cid, VAVERI_CID_SIZE, cid, 40);
    int n = snprintf(out, size,
                     XML_DECLARATION "<VaveriProtocol Version=\"1.0\">\r\n\t\t<Command "
                                     "id=\"getplayurl_req\">\r\n\t\t" USER_ELEMENT
                                     "\t\t<content gcid=\"%s\" cid=\"%s\" dev_width=\"%u\" "
                                     "dev_hight=\"%u\" section_type=\"%d\" filesize=\"%llu\" "
                                     "max_fpfile_num=\"%u\" video_type=\"%u\" />\r\n\t\t</"
                                     "Command>\r\n\t\t</VaveriProtocol>\r\n",
                     (unsigned long long)g_lx.user_id, u.name, u.number, g_lx.vip_rank, g_lx.net,
                     g_lx.local_ip, g_lx.from, gcid, cid, p->screen_width, p->screen_height, 0,
                     (unsigned long long)p->file_size, p->max_fragments, p->video_type);
    return written(n, size);
}

int lx_get_bt_task_file_list(const VAVERI_BT_FILE_LIST_PARAM *param, uint32_t *id)
{
    int ret = check_online();
    if (ret != 0)
        return ret;
    LX_TASK *task = lx_store_find(&g_lx.store, param->task_id);
    if (!task)
        return GQM_ERR_NO_TASK;
    uint32_t stored = map_size(&task->sub_files);
    // Stored files are answered inside this call, before it returns, and no action is made.
    // Without a callback there is nobody to answer, so the request goes out and refreshes the
    // store.
    if (param->callback && stored > 0) {
        VAVERI_BT_FILE_LIST_RESULT r = {};
        r.action_id = VAVERI_ID_FROM_STORE;
        r.task_id = param->task_id;
        r.user_data = param->user_data;
        r.result = copy_files(task, stored, &r.files);
        // A failed copy reports 0 files, which keeps the numbers in step with the missing array.
        r.total_number = r.list_number = r.result == 0 ? (int32_t)stored : 0;
        param->callback(&r);
        if (r.files)
            ov_free(r.files);
        return 0;
    }
    LX_ACTION *a = nullptr;
    ret = lx_action_new(LX_ACTION_BT_FILE_LIST, complete_bt_list, &a);
    if (ret != 0)
        return ret;
    // Copied because the completion runs later, when the caller's structure may be gone.
    a->param.bt_list = *param;
    char document[DOCUMENT_SIZE];
    // The local buffer is enough, as send_document packs the text into the action's body before
    // this returns.
    return send_document(a, document, lx_bt_file_list_document(param, document, sizeof(document)),
                         id);
}

int lx_get_vod_url(const VAVERI_VOD_URL_PARAM *param, uint32_t *id)
{
    int ret = check_online();
    if (ret != 0)
        return ret;
    LX_ACTION *a = nullptr;
    ret = lx_action_new(LX_ACTION_VOD_URL, complete_vod, &a);
    if (ret != 0)
        return ret;
    a->param.vod = *param;
    VAVERI_VOD_URL_PARAM *p = &a->param.vod;
    // Must come before the document is written: the same value is sent to the service and later
    // tells the reader which element to take. Any type but TS and MP4 becomes PLAY.
    if (p->video_type != VAVERI_VIDEO_TS && p->video_type != VAVERI_VIDEO_MP4)
        p->video_type = VAVERI_VIDEO_PLAY;
    char document[DOCUMENT_SIZE];
    return send_document(a, document, lx_vod_url_document(p, document, sizeof(document)), id);
}
