// Creating a URL task: the argument checks, the check for an old download of
// the same name, the duplicate checks and the record's set-up for each of the
// five ways to create one. Engine thread only.
#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "http_resource.h"
#include "ov_cid.h"
#include "ov_disk.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_url_code.h"
#include "pt_internal.h"
#include "task_manager.h"

namespace
{

// These limits count the terminator, or leave room for it: folder_with_slash yields at most 511
// characters, and check_url takes URLs and referrers of at most 1023.
enum : uint32_t {
    FOLDER_SIZE = 512,
    MAX_NAME = 503,
    URL_SIZE = 1024,
    NO_ORIGIN_URL_LENGTH = 16,
};

// fill stores this text for the kinds that have no URL, and continue_by_url compares against it
// when it reads an old download back. Both uses must keep the same spelling.
const char k_no_origin_url[] = "http://127.0.0.1"; // stands for "no origin URL"
const char k_cookie_prefix[] = "Cookie:";

// What a creation works on: the record's texts, after the URL forms were
// unwrapped, and the kind it ends up as.
struct PT_CREATE {
    // Not fixed: take_url and continue_by_url may change it, so create_task reads it again once
    // fill is done.
    uint32_t kind;
    char folder[FOLDER_SIZE + 1];
    char name[FILE_INFO_NAME_SIZE];
    char url[URL_SIZE + 1];
    char referrer[URL_SIZE + 1];
    // Borrowed from the creation record, not copied, so the record must outlive the creation.
    const char *cookie;
    uint32_t cookie_length;
    uint8_t cid[GQ_CID_SIZE];
    uint8_t gcid[GQ_CID_SIZE];
    // Set only for an id that passed ov_is_cid_valid or came out of a play URL; an invalid id
    // counts as not given.
    uint32_t has_cid;
    uint32_t has_gcid;
    uint64_t size;
    uint32_t cdn_permission;
    uint32_t lan_url;
};

// The stated length must match the terminator's position exactly, so a text with an early NUL or a
// wrong length is refused.
bool is_whole_text(const char *text, uint32_t length)
{
    return text != nullptr && ov_strlen(text) == length;
}

// The folder with its closing "/", or 4201.
int folder_with_slash(const char *folder, char *out)
{
    // A folder of 511 characters passes only if it already ends in "/"; without one, 510 is the
    // longest, as the slash makes it 511. An empty folder becomes "/".
    uint32_t length = ov_strlen(folder);
    if (length >= FOLDER_SIZE)
        return TM_ERR_BAD_FOLDER;
    memcpy(out, folder, length + 1);
    if (length == 0 || out[length - 1] != '/') {
        if (length + 1 >= FOLDER_SIZE)
            return TM_ERR_BAD_FOLDER;
        out[length] = '/';
        out[length + 1] = '\0';
    }
    return 0;
}

int check_url(const char *url, uint32_t url_length, uint32_t referrer_length)
{
    // The referrer is judged by its stated length alone; its text is not looked at here.
    if (url_length == 0 || !is_whole_text(url, url_length) || url_length >= URL_SIZE ||
        referrer_length >= URL_SIZE)
        return TM_ERR_BAD_URL;
    return 0;
}

// A "galvor://" link carries the URL, framed and Base64-encoded.
int unwrap_url(const char *url, char *out)
{
    if (ov_strnicmp(url, "galvor://", 9) != 0) {
        snprintf(out, URL_SIZE + 1, "%s", url);
        return 0;
    }
    return tm_unwrap_galvor(url + 9, out) == 0 ? 0 : TM_ERR_BAD_URL;
}

int url_task_exists(const char *url)
{
    return tm_is_task_exist_by_url(url) ? PT_ERR_DUPLICATE : 0;
}

// The URL's form decides the kind: a play URL carries the file's ids.
int take_url(PT_CREATE *c)
{
    uint8_t gcid[GQ_CID_SIZE], cid[GQ_CID_SIZE];
    uint64_t size = 0;
    char name[FILE_INFO_NAME_SIZE] = "";
    // A result of 0 means a play URL. Its ids replace those of the caller, and the kind moves from
    // a URL kind to a content id kind, so fill later records no origin URL for it.
    if (ov_parse_miravu_vod_url(c->url, ov_strlen(c->url), gcid, cid, &size, name) == 0) {
        memcpy(c->cid, cid, GQ_CID_SIZE);
        memcpy(c->gcid, gcid, GQ_CID_SIZE);
        c->has_cid = c->has_gcid = 1;
        c->size = size;
        c->cdn_permission = 1;
        if (c->kind == TM_CREATE_CONTINUE_BY_URL) {
            // The old pair's path is built from the caller's name, so the name inside the play URL
            // cannot stand in for it.
            if (c->name[0] == '\0')
                return OV_ERR_BAD_FILE_NAME;
            c->kind = TM_CREATE_CONTINUE_BY_TCID;
            return 0;
        }
        if (c->name[0] == '\0')
            snprintf(c->name, sizeof(c->name), "%s", name);
        // A play URL is compared by content, not by its text. The cid comparison follows at the
        // end of prepare.
        if (tm_is_task_exist_by_gcid(gcid))
            return PT_ERR_DUPLICATE;
        c->kind = TM_CREATE_BY_TCID_SIZE_GCID;
        return 0;
    }
    int ret = url_task_exists(c->url);
    if (ret != 0)
        return ret;
    // Matters when an old download is continued: only for a LAN URL may the given address replace
    // the stored one.
    c->lan_url = ov_check_if_in_nat_url(c->url) ? 1 : 0;
    c->cdn_permission = 0;
    return 0;
}

// Fills c from the record and refuses duplicates that can be seen before a task record is
// allocated. c must come in zeroed, because absent names, referrers and ids are simply left alone.
int prepare(const TM_CREATE_CALL *record, uint32_t kind, PT_CREATE *c)
{
    c->kind = kind;
    int ret = folder_with_slash(record->folder, c->folder);
    if (ret != 0)
        return ret;
    if (record->name != nullptr)
        snprintf(c->name, sizeof(c->name), "%.*s", static_cast<int>(record->name_length),
                 record->name);
    c->cookie = record->cookie;
    c->cookie_length = record->cookie_length;
    c->size = record->file_size;
    if (record->cid != nullptr) {
        memcpy(c->cid, record->cid, GQ_CID_SIZE);
        c->has_cid = ov_is_cid_valid(c->cid) == 1;
    }
    if (record->gcid != nullptr) {
        memcpy(c->gcid, record->gcid, GQ_CID_SIZE);
        c->has_gcid = ov_is_cid_valid(c->gcid) == 1;
    }
    if (kind == TM_CREATE_BY_TCID_SIZE_GCID) {
        if (c->has_gcid && tm_is_task_exist_by_gcid(c->gcid))
            return PT_ERR_DUPLICATE;
        c->cdn_permission = 1;
    } else if (kind == TM_CREATE_NEW_BY_TCID || kind == TM_CREATE_CONTINUE_BY_TCID) {
        // These kinds go without CDN permission; TM_CREATE_BY_TCID_SIZE_GCID and play URLs get it.
        c->cdn_permission = 0;
    } else if (kind <= TM_CREATE_CONTINUE_BY_URL) {
        // The comparison relies on the two URL kinds having the lowest values of the enumeration,
        // as does by_url in fill.
        ret = unwrap_url(record->url, c->url);
        if (ret != 0)
            return ret;
        if (record->referrer != nullptr)
            snprintf(c->referrer, sizeof(c->referrer), "%s", record->referrer);
        ret = take_url(c);
        if (ret != 0 || c->kind <= TM_CREATE_CONTINUE_BY_URL)
            return ret; // a plain URL: no content id to compare
    } else {
        return PT_ERR_BAD_KIND;
    }
    // Reached by the content id kinds and by play URLs that take_url turned into one.
    return c->has_cid && tm_is_task_exist_by_cid(c->cid) ? PT_ERR_DUPLICATE : 0;
}

// The caller's cookie header goes with the origin server.
void apply_cookie(RESOURCE *origin, const PT_CREATE *c)
{
    // A cookie that does not fit is ignored, not an error. The length is tested before the prefix
    // so that a text shorter than the 7 characters of "Cookie:" is not compared.
    if (origin == nullptr || origin->kind != RESOURCE_KIND_HTTP || c->cookie == nullptr ||
        c->cookie_length < sizeof(k_cookie_prefix) - 1 ||
        ov_strnicmp(c->cookie, k_cookie_prefix, sizeof(k_cookie_prefix) - 1) != 0)
        return;
    http_resource_set_cookies(reinterpret_cast<HTTP_SERVER_RESOURCE *>(origin), c->cookie,
                              c->cookie_length);
}

// Registers the server with the connect manager first, since that yields the resource which then
// gets the cookie and is named to the data manager as origin. A null referrer is passed as an
// empty text.
int add_origin(P2SP_TASK *pt, const char *url, const char *referrer, const PT_CREATE *c)
{
    char url_copy[URL_SIZE + 1], ref_copy[URL_SIZE + 1];
    snprintf(url_copy, sizeof(url_copy), "%s", url);
    snprintf(ref_copy, sizeof(ref_copy), "%s", referrer ? referrer : "");
    RESOURCE *origin = nullptr;
    int ret =
        cm_add_origin_server_resource(&pt->connect_manager, CM_MAIN_MANAGER, url_copy,
                                      ov_strlen(url_copy), ref_copy, ov_strlen(ref_copy), &origin);
    if (ret != 0)
        return ret;
    apply_cookie(origin, c);
    return dm_set_origin_resource(&pt->data_manager, origin);
}

int cfg_path(const PT_CREATE *c, char *path, uint32_t size)
{
    int n = snprintf(path, size, "%s%s%s%s", c->folder, c->name, FILE_INFO_TMP_SUFFIX,
                     FILE_INFO_CFG_SUFFIX);
    // A path that was cut short is an error, as it would name a different file.
    return n > 0 && static_cast<uint32_t>(n) < size ? 0 : OV_ERR_BAD_FILE_NAME;
}

int open_pair(P2SP_TASK *pt, const PT_CREATE *c)
{
    char path[OV_MAX_PATH];
    int ret = cfg_path(c, path, sizeof(path));
    return ret != 0 ? ret : dm_open_old_file(&pt->data_manager, path);
}

// The ids an old download brings must not belong to another task.
int check_stored_ids(P2SP_TASK *pt)
{
    // These ids are known only once the old file is open, so the checks in prepare could not cover
    // them.
    DATA_MANAGER *dm = &pt->data_manager;
    uint8_t id[GQ_CID_SIZE];
    if (file_info_get_shub_cid(&dm->file_info, id) && tm_is_task_exist_by_cid(id))
        return PT_ERR_DUPLICATE;
    if (dm_get_shub_gcid(dm, id) && tm_is_task_exist_by_gcid(id))
        return PT_ERR_DUPLICATE;
    return 0;
}

// Chooses the origin of a continued download: normally the stored URL and referrer win over the
// given ones. If the pair holds no real origin URL, the task goes on by its stored content id and
// changes kind; without that id too, it fails with PT_ERR_NO_ORIGIN.
int continue_by_url(P2SP_TASK *pt, PT_CREATE *c)
{
    int ret = open_pair(pt, c);
    if (ret == 0)
        ret = check_stored_ids(pt);
    if (ret != 0)
        return ret;
    DATA_MANAGER *dm = &pt->data_manager;
    const char *stored = nullptr, *stored_ref = nullptr;
    dm_get_origin_url(dm, &stored);
    dm_get_origin_ref_url(dm, &stored_ref);
    if (stored != nullptr && stored[0] != '\0' && strcmp(stored, k_no_origin_url) != 0) {
        if (c->lan_url && ov_stricmp(stored, c->url) != 0) {
            // A LAN server's address may have changed: the given URL wins.
            ret = dm_set_origin_url_info(dm, c->url, c->referrer);
            return ret != 0 ? ret : add_origin(pt, c->url, c->referrer, c);
        }
        char url[URL_SIZE + 1], referrer[URL_SIZE + 1];
        snprintf(url, sizeof(url), "%s", stored);
        snprintf(referrer, sizeof(referrer), "%s", stored_ref ? stored_ref : "");
        // The stored URL can differ from the one that take_url compared, so it needs its own
        // duplicate check.
        ret = url_task_exists(url);
        return ret != 0 ? ret : add_origin(pt, url, referrer, c);
    }
    uint8_t cid[GQ_CID_SIZE];
    if (!file_info_get_shub_cid(&dm->file_info, cid))
        return PT_ERR_NO_ORIGIN;
    // The id was read only to prove that it is there; the data manager already holds it.
    pt->cid_known = 1;
    c->kind = TM_CREATE_CONTINUE_BY_TCID;
    return 0;
}

int continue_by_cid(P2SP_TASK *pt, PT_CREATE *c)
{
    int ret = open_pair(pt, c);
    if (ret != 0)
        return ret;
    DATA_MANAGER *dm = &pt->data_manager;
    uint8_t stored[GQ_CID_SIZE];
    // The order decides the answer: a pair without an id is a mismatch, a stored id in use by
    // another task is a duplicate even if the caller's id differs, and only then are the two ids
    // compared.
    if (!file_info_get_shub_cid(&dm->file_info, stored))
        return PT_ERR_CID_MISMATCH;
    if (tm_is_task_exist_by_cid(stored))
        return PT_ERR_DUPLICATE;
    if (!c->has_cid || !ov_is_cid_equal(stored, c->cid))
        return PT_ERR_CID_MISMATCH;
    pt->cid_known = 1;
    uint8_t gcid[GQ_CID_SIZE];
    // A gcid stored with the pair takes precedence; the caller's is used only when the pair has
    // none.
    if (dm_get_shub_gcid(dm, gcid)) {
        if (tm_is_task_exist_by_gcid(gcid))
            return PT_ERR_DUPLICATE;
        pt->gcid_known = 1;
    } else if (c->has_gcid) {
        dm_set_gcid(dm, c->gcid);
        pt->gcid_known = 1;
    }
    return 0;
}

int new_by_cid(P2SP_TASK *pt, const PT_CREATE *c)
{
    DATA_MANAGER *dm = &pt->data_manager;
    int ret = dm_set_cid(dm, c->cid);
    if (ret != 0)
        return ret;
    pt->cid_known = 1;
    if (c->has_gcid) {
        dm_set_gcid(dm, c->gcid);
        pt->gcid_known = 1;
    }
    // A size of 0 means that it is not known, so none is set.
    return c->size != 0 ? dm_set_file_size(dm, c->size) : 0;
}

// Step 5 of a creation: the data manager learns what the kind brings.
int fill(P2SP_TASK *pt, PT_CREATE *c)
{
    DATA_MANAGER *dm = &pt->data_manager;
    // Taken before the switch, because continue_by_url may change the kind. A play URL already has
    // a content id kind here.
    bool by_url = c->kind <= TM_CREATE_CONTINUE_BY_URL;
    int ret = dm_set_file_info(dm, c->name, c->folder, by_url ? c->url : k_no_origin_url,
                               by_url ? c->referrer : nullptr);
    if (ret != 0)
        return ret;
    switch (c->kind) {
    case TM_CREATE_NEW_BY_URL:
        ret = add_origin(pt, c->url, c->referrer, c);
        // Only a new task from a plain URL gets this mode. The result is not looked at, so it
        // cannot fail the creation.
        if (ret == 0)
            pt_set_origin_mode(&pt->head, 1);
        return ret;
    case TM_CREATE_CONTINUE_BY_URL:
        return continue_by_url(pt, c);
    case TM_CREATE_CONTINUE_BY_TCID:
        return continue_by_cid(pt, c);
    // TM_CREATE_NEW_BY_TCID and TM_CREATE_BY_TCID_SIZE_GCID, including a new task from a play URL.
    default:
        return new_by_cid(pt, c);
    }
}

// Connect manager, data manager and dispatcher; on failure nothing stays.
int set_up(P2SP_TASK *pt)
{
    GQ_TASK *task = &pt->head;
    task->kind = GQ_TASK_URL;
    task->state = GQ_STATE_IDLE;
    // The head points into its own record, so a P2SP_TASK must not be copied or moved after this.
    task->dispatcher = &pt->dispatcher;
    task->connect_manager = &pt->connect_manager;
    pt->partner_cdn_state = PT_QUERY_STOPPED;
    pt->requester = DT_REQUESTER{task, CM_MAIN_MANAGER};
    // The connect manager and the dispatcher are wired to the data manager before it is
    // initialised at the end of this function.
    int ret = cm_init_connect_manager(&pt->connect_manager, &pt->data_manager, dm_abandon_resource);
    if (ret != 0)
        return ret;
    DS_DATA_INFO owner;
    dm_get_dispatcher_data_info(&pt->data_manager, &owner);
    ret = ds_init_dispatcher(&pt->dispatcher, &owner, &pt->connect_manager);
    if (ret != 0) {
        // create_task only hands the record back to the pool when set_up fails, so the connect
        // manager has to be taken down here.
        cm_uninit_connect_manager(&pt->connect_manager);
        return ret;
    }
    return dm_init_data_manager(&pt->data_manager, task);
}

// The record keeps kinds 0 to 3 only, so kind 4 is noted as a new task by content id.
uint32_t recorded_kind(uint32_t kind)
{
    return kind == TM_CREATE_BY_TCID_SIZE_GCID ? TM_CREATE_NEW_BY_TCID : kind;
}

// Runs prepare, allocation, set_up and fill in turn. A failure in the first three leaves *out
// null. A failure in fill returns the error together with a non-null task, because that record
// lives on until its data manager has closed; callers must not take a non-null task for success.
int create_task(const TM_CREATE_CALL *record, uint32_t kind, GQ_TASK **out)
{
    *out = nullptr;
    PT_CREATE c = {};
    int ret = prepare(record, kind, &c);
    if (ret != 0)
        return ret;
    P2SP_TASK *pt = nullptr;
    ret = pt_alloc_task(&pt);
    if (ret != 0)
        return ret;
    ret = set_up(pt);
    if (ret != 0) {
        pt_free_task(pt);
        return ret;
    }
    // Set before fill so that the calls made there find a kind, and again afterwards because
    // continue_by_url may have changed it.
    pt->creation_kind = recorded_kind(c.kind);
    ret = fill(pt, &c);
    if (ret == 0) {
        pt->creation_kind = recorded_kind(c.kind);
        pt->cdn_permission = c.cdn_permission;
        pt->lan_url = c.lan_url;
        *out = &pt->head;
        return 0;
    }
    // The connect manager and the dispatcher refer to the data manager, so they go first.
    // pt_free_task must not be called here, as the record is still in use.
    cm_uninit_connect_manager(&pt->connect_manager);
    ds_unit_dispatcher(&pt->dispatcher);
    // The record goes back to the pool when the data manager's close event comes.
    dm_unit_data_manager(&pt->data_manager);
    *out = &pt->head;
    return ret;
}

} // namespace

// Looks for three files in turn: for "a.bin", the finished file itself, then its name with the
// temporary suffix, then with the temporary and cfg suffixes. The check also cleans up, so merely
// asking can delete a lone half.
int pt_check_if_old_file_exist(const char *folder, const char *name)
{
    char path[OV_MAX_PATH];
    char with_slash[FOLDER_SIZE + 1];
    if (folder_with_slash(folder, with_slash) != 0)
        return TM_ERR_BAD_FOLDER;
    snprintf(path, sizeof(path), "%s%s", with_slash, name);
    if (ov_file_exist(path))
        return FILE_INFO_ERR_TARGET_EXISTS;
    // Marks the end of the plain name; each later path is written from here over the previous
    // suffix.
    size_t length = strlen(path);
    snprintf(path + length, sizeof(path) - length, "%s", FILE_INFO_TMP_SUFFIX);
    bool data = ov_file_exist(path);
    snprintf(path + length, sizeof(path) - length, "%s%s", FILE_INFO_TMP_SUFFIX,
             FILE_INFO_CFG_SUFFIX);
    bool cfg = ov_file_exist(path);
    if (data && cfg)
        return 1;
    if (cfg)
        ov_delete_file(path);
    if (data) {
        // A data file alone may be a leftover, or one that another download
        // sharing the folder has just claimed: only a leftover goes.
        snprintf(path + length, sizeof(path) - length, "%s", FILE_INFO_TMP_SUFFIX);
        file_info_delete_unheld(path);
    }
    return 0;
}

// Checks the arguments before any task exists. *kind is both input and output. Only a new task by
// URL may come without a name; the other kinds are refused at the latest by the last line.
int pt_check_if_para_vaild(uint32_t *kind, const char *folder, uint32_t folder_length,
                           const char *name, uint32_t name_length, const char *url,
                           uint32_t url_length, uint32_t referrer_length, const uint8_t *cid)
{
    if (folder == nullptr || folder_length == 0 || ov_strlen(folder) < folder_length ||
        folder_length >= FOLDER_SIZE)
        return TM_ERR_BAD_FOLDER;
    bool named = name != nullptr && name[0] != '\0';
    if (named) {
        if (!is_whole_text(name, name_length) || name_length > MAX_NAME ||
            !ov_is_file_name_valid(name))
            return OV_ERR_BAD_FILE_NAME;
        int pair = pt_check_if_old_file_exist(folder, name);
        // For kinds other than these two, a found pair changes nothing and the checks below go on.
        if (pair == 1) {
            if (*kind == TM_CREATE_CONTINUE_BY_URL) {
                // The URL check further down covers new tasks only, so a continued one is checked
                // here.
                int ret = check_url(url, url_length, referrer_length);
                if (ret != 0)
                    return ret;
            } else if (*kind == TM_CREATE_BY_TCID_SIZE_GCID) {
                *kind = TM_CREATE_CONTINUE_BY_TCID; // the old pair is continued
                // The content id is not checked on this way out; continue_by_cid later refuses one
                // that is missing, invalid or different from the stored id.
                return 0;
            }
        } else if (pair != 0) {
            return pair;
        } else if (*kind == TM_CREATE_CONTINUE_BY_URL || *kind == TM_CREATE_CONTINUE_BY_TCID) {
            return PT_ERR_NOTHING_TO_CONTINUE;
        }
    }
    if (*kind > TM_CREATE_BY_TCID_SIZE_GCID)
        return PT_ERR_BAD_KIND;
    if (*kind == TM_CREATE_NEW_BY_URL)
        return check_url(url, url_length, referrer_length);
    if ((*kind == TM_CREATE_NEW_BY_TCID || *kind == TM_CREATE_BY_TCID_SIZE_GCID) &&
        (cid == nullptr || ov_is_cid_valid(cid) != 1))
        return TM_ERR_BAD_CID;
    return named ? 0 : OV_ERR_BAD_FILE_NAME;
}

namespace
{

// The common path of the five creation calls. asked stays as it was while kind may turn from 4
// into 3.
int create_checked(const TM_CREATE_CALL *record, const uint32_t asked, GQ_TASK **task)
{
    uint32_t kind = asked;
    int ret = pt_check_if_para_vaild(&kind, record->folder, record->folder_length, record->name,
                                     record->name_length, record->url, record->url_length,
                                     record->referrer_length, record->cid);
    if (ret != 0) {
        *task = nullptr;
        return ret;
    }
    ret = create_task(record, kind, task);
    // Tests what was asked, not what the kind became: a request of kind 4 that continues an old
    // pair still gets both modes, while a play URL given to a URL call does not.
    if (ret == 0 && asked == TM_CREATE_BY_TCID_SIZE_GCID) {
        P2SP_TASK *pt = pt_of(*task);
        dm_set_vod_mode(&pt->data_manager, 1);
        cm_set_cdn_mode(&pt->connect_manager, CM_MAIN_MANAGER, 1);
    }
    return ret;
}

} // namespace

int pt_create_new_task_by_url(const TM_CREATE_CALL *record, GQ_TASK **task)
{
    return create_checked(record, TM_CREATE_NEW_BY_URL, task);
}

int pt_create_continue_task_by_url(const TM_CREATE_CALL *record, GQ_TASK **task)
{
    return create_checked(record, TM_CREATE_CONTINUE_BY_URL, task);
}

int pt_create_new_task_by_tcid(const TM_CREATE_CALL *record, GQ_TASK **task)
{
    return create_checked(record, TM_CREATE_NEW_BY_TCID, task);
}

int pt_create_continue_task_by_tcid(const TM_CREATE_CALL *record, GQ_TASK **task)
{
    return create_checked(record, TM_CREATE_CONTINUE_BY_TCID, task);
}

int pt_create_task_by_tcid_file_size_gcid(const TM_CREATE_CALL *record, GQ_TASK **task)
{
    return create_checked(record, TM_CREATE_BY_TCID_SIZE_GCID, task);
}

// Searches folder for a cfg file whose stored origin URL matches, and gives back the download's
// name without the suffixes. The first match in directory order wins. On 0, name is left
// untouched; null arguments or a folder that does not open also give 0.
int pt_find_temporary_pair_by_url(const char *folder, const char *url, char *name, uint32_t size)
{
    static const char k_pair_suffix[] = FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX;
    const size_t suffix = sizeof(k_pair_suffix) - 1;
    DIR *dir = folder != nullptr && url != nullptr ? opendir(folder) : nullptr;
    if (dir == nullptr)
        return 0;
    // Tasks keep their URL percent-decoded.
    char decoded[URL_SIZE + 1] = "";
    if (url_object_decode(url, decoded, sizeof(decoded)) < 0)
        decoded[0] = '\0';
    int found = 0;
    while (!found) {
        const struct dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        size_t length = strlen(entry->d_name);
        // The first test keeps the pointer arithmetic inside the name and drops a file that is
        // nothing but suffix. The last leaves room for the terminator: with a size of 10, names of
        // up to 9 characters fit.
        if (length <= suffix || strcmp(entry->d_name + length - suffix, k_pair_suffix) != 0 ||
            length - suffix >= size)
            continue;
        char path[OV_MAX_PATH], stored[FILE_INFO_URL_SIZE];
        snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name);
        // Either spelling of the URL may match, as given or percent-decoded. Only the cfg file is
        // consulted; whether its data file exists is not checked.
        if (file_info_get_origin_url_from_cfg_file(path, stored, sizeof(stored)) &&
            (ov_stricmp(stored, url) == 0 || ov_stricmp(stored, decoded) == 0)) {
            memcpy(name, entry->d_name, length - suffix);
            name[length - suffix] = '\0';
            found = 1;
        }
    }
    closedir(dir);
    return found;
}
