// The task-creation calls: their argument checks on the caller's thread,
// then one posted create.
#include "gq_api.h"
#include "bt_magnet_link.h"
#include "gq_check.h"
#include "ov_disk.h"
#include "ov_string.h"
#include "ov_url_code.h"
#include "task_manager.h"

namespace
{

// Lengths exclude the terminator and the _SIZE limits include it, so the longest accepted folder
// is 511 characters and the longest name 503. ED2K_LINK_MAX is the exception: it is compared with
// ">", so a length of exactly 2048 passes.
enum : uint32_t {
    URL_SIZE = 1024,
    FOLDER_SIZE = 512,
    NAME_SIZE = 504,
    TORRENT_PATH_SIZE = 1016,
    ED2K_LINK_MAX = 2048,
};

// Posts a creation with what every kind carries; the kind's own fields are
// in call already.
int post_create(TM_CREATE_CALL *call, TM_CREATION creation, const char *folder,
                uint32_t folder_length, const char *name, uint32_t name_length, uint32_t *task_id)
{
    // The record carries the caller's pointers, not copies, so every text behind them has to stay
    // alive until the post returns. That matters for the decoded URL texts and the slashed folder,
    // which live on the stack of the function calling this one.
    call->head.handler = tm_create_task;
    call->creation = creation;
    call->folder = folder;
    call->folder_length = folder_length;
    call->name = name;
    call->name_length = name_length;
    call->task_id = task_id;
    return tm_post_function(&call->head);
}

// A text given with its length: non-null, non-empty, below size and as long
// as its length says.
bool is_text(const char *text, uint32_t length, uint32_t size)
{
    // The order matters: the null test guards ov_strlen, and the range test is cheaper than the
    // scan. Comparing the scanned length also refuses text with an embedded zero byte: "ab" given
    // with length 3 fails because the scan stops at 2.
    return text && length != 0 && length < size && ov_strlen(text) == length;
}

int check_folder(const char *folder, uint32_t length)
{
    return is_text(folder, length, FOLDER_SIZE) ? 0 : TM_ERR_BAD_FOLDER;
}

// A name that may be absent; present, it must be a whole valid name.
int check_optional_name(const char *name, uint32_t length)
{
    // Length 0 alone means "no name", so the pointer is not looked at and may be null.
    if (length == 0)
        return 0;
    return is_text(name, length, NAME_SIZE) && ov_is_file_name_valid(name) ? 0
                                                                           : OV_ERR_BAD_FILE_NAME;
}

int check_required_name(const char *name, uint32_t length)
{
    // Unlike the optional variant, an absent name is an error here: length 0 fails inside is_text.
    // Only presence and length are tested at this point.
    return is_text(name, length, NAME_SIZE) ? 0 : OV_ERR_BAD_FILE_NAME;
}

// Holds the decoded texts on the caller's stack for the duration of one create_by_url. It has to
// start zeroed, because a null referrer is never decoded and must read as an empty string.
struct URL_TEXTS {
    char url[URL_SIZE];
    char referrer[URL_SIZE];
};

// Checks and percent-decodes the URL and referrer of a by-URL creation.
int check_url_call(const char *url, uint32_t url_length, const char *referrer,
                   uint32_t referrer_length, const char *folder, uint32_t folder_length,
                   const uint32_t *task_id, URL_TEXTS *texts)
{
    // The tests run in a fixed order and the first failure decides the code returned, so moving
    // them changes what a caller with several bad arguments sees.
    if (!url || url_length == 0 || url_length >= URL_SIZE)
        return TM_ERR_BAD_URL;
    if (referrer_length >= URL_SIZE)
        return TM_ERR_BAD_ARGUMENT;
    int ret = check_folder(folder, folder_length);
    if (ret != 0)
        return ret;
    if (!task_id)
        return TM_ERR_BAD_ARGUMENT;
    // Decoding comes last, so texts is written only once the plain argument checks have passed. A
    // negative result, for either text, is reported as a bad URL.
    if (url_object_decode(url, texts->url, URL_SIZE) < 0)
        return TM_ERR_BAD_URL;
    if (referrer && url_object_decode(referrer, texts->referrer, URL_SIZE) < 0)
        return TM_ERR_BAD_URL;
    return 0;
}

// Shared body of the two by-URL calls. The creation kind changes only the name rule here:
// continuing needs the name, while a new task may leave it out.
int create_by_url(TM_CREATION creation, const char *url, uint32_t url_length, const char *referrer,
                  uint32_t referrer_length, const char *cookie, uint32_t cookie_length,
                  const char *folder, uint32_t folder_length, const char *name,
                  uint32_t name_length, uint32_t *task_id)
{
    // The engine check goes first, so an engine that is not running is reported before any
    // argument error.
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    URL_TEXTS texts = {};
    ret = check_url_call(url, url_length, referrer, referrer_length, folder, folder_length, task_id,
                         &texts);
    if (ret == 0)
        ret = creation == TM_CREATE_CONTINUE_BY_URL ? check_required_name(name, name_length)
                                                    : check_optional_name(name, name_length);
    if (ret != 0)
        return ret;
    TM_CREATE_CALL call = {};
    call.url = texts.url;
    // The lengths are measured again because decoding can shorten a text: "a%20b" arrives with
    // length 5 and leaves with 3. Passing url_length on would claim bytes beyond the decoded end.
    call.url_length = ov_strlen(texts.url);
    call.referrer = texts.referrer;
    call.referrer_length = ov_strlen(texts.referrer);
    call.cookie = cookie;
    call.cookie_length = cookie_length;
    return post_create(&call, creation, folder, folder_length, name, name_length, task_id);
}

// Reports the first failure in the order cid, folder, name, task_id, each group with its own code.
// cid is only tested for null, since its length is not passed and cannot be checked.
int check_tcid_call(const uint8_t *cid, const char *name, uint32_t name_length, const char *folder,
                    uint32_t folder_length, const uint32_t *task_id)
{
    if (!cid)
        return TM_ERR_BAD_CID;
    int ret = check_folder(folder, folder_length);
    if (ret == 0)
        ret = check_required_name(name, name_length);
    if (ret == 0 && !task_id)
        ret = TM_ERR_BAD_ARGUMENT;
    return ret;
}

// Shared body of the new and continue calls by cid; the size is passed on unchecked because the
// continue call has none to give.
int create_by_tcid(TM_CREATION creation, const uint8_t *cid, uint64_t file_size, const char *name,
                   uint32_t name_length, const char *folder, uint32_t folder_length,
                   uint32_t *task_id)
{
    int ret = gq_common_check();
    if (ret == 0)
        ret = check_tcid_call(cid, name, name_length, folder, folder_length, task_id);
    if (ret != 0)
        return ret;
    TM_CREATE_CALL call = {};
    call.cid = cid;
    call.file_size = file_size;
    return post_create(&call, creation, folder, folder_length, name, name_length, task_id);
}

// The folder with a "/" at its end, in out (FOLDER_SIZE bytes).
int slash_folder(const char *folder, uint32_t length, char *out)
{
    // Null is not tested here, so callers check the folder first. The length test keeps both the
    // copy and the terminator inside out.
    if (length == 0 || length >= FOLDER_SIZE)
        return TM_ERR_BAD_FOLDER;
    ov_memcpy(out, folder, length);
    out[length] = 0;
    // A folder that already ends in "/" is done, and may use the full 511 characters.
    if (out[length - 1] == '/')
        return 0;
    // Adding the slash needs one more byte. Length 510 still fits, with "/" at index 510 and the
    // terminator at 511; length 511 without a slash is refused.
    if (length + 1 >= FOLDER_SIZE)
        return TM_ERR_BAD_FOLDER;
    out[length] = '/';
    out[length + 1] = 0;
    return 0;
}

} // namespace

int gq_create_new_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                              uint32_t referrer_length, const char *cookie, uint32_t cookie_length,
                              const char *folder, uint32_t folder_length, const char *name,
                              uint32_t name_length, uint32_t *task_id)
{
    return create_by_url(TM_CREATE_NEW_BY_URL, url, url_length, referrer, referrer_length, cookie,
                         cookie_length, folder, folder_length, name, name_length, task_id);
}

int gq_create_continue_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                                   uint32_t referrer_length, const char *cookie,
                                   uint32_t cookie_length, const char *folder,
                                   uint32_t folder_length, const char *name, uint32_t name_length,
                                   uint32_t *task_id)
{
    return create_by_url(TM_CREATE_CONTINUE_BY_URL, url, url_length, referrer, referrer_length,
                         cookie, cookie_length, folder, folder_length, name, name_length, task_id);
}

int gq_create_new_task_by_tcid(const uint8_t *cid, uint64_t file_size, const char *name,
                               uint32_t name_length, const char *folder, uint32_t folder_length,
                               uint32_t *task_id)
{
    return create_by_tcid(TM_CREATE_NEW_BY_TCID, cid, file_size, name, name_length, folder,
                          folder_length, task_id);
}

// Size 0 stands for "not given", as this call has no size parameter.
int gq_create_continue_task_by_tcid(const uint8_t *cid, const char *name, uint32_t name_length,
                                    const char *folder, uint32_t folder_length, uint32_t *task_id)
{
    return create_by_tcid(TM_CREATE_CONTINUE_BY_TCID, cid, 0, name, name_length, folder,
                          folder_length, task_id);
}

int gq_create_task_by_tcid_file_size_gcid(const uint8_t *cid, uint64_t file_size,
                                          const uint8_t *gcid, const char *name,
                                          uint32_t name_length, const char *folder,
                                          uint32_t folder_length, uint32_t *task_id)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // All argument failures share one code here, unlike the other cid calls, which tell cid,
    // folder and name apart. A zero size is refused because the size is part of what identifies
    // the file.
    if (!cid || !gcid || file_size == 0 || !is_text(name, name_length, NAME_SIZE) ||
        !is_text(folder, folder_length, FOLDER_SIZE) || !task_id)
        return TM_ERR_BAD_ARGUMENT;
    TM_CREATE_CALL call = {};
    call.cid = cid;
    call.gcid = gcid;
    call.file_size = file_size;
    return post_create(&call, TM_CREATE_BY_TCID_SIZE_GCID, folder, folder_length, name, name_length,
                       task_id);
}

int gq_create_bt_task(const char *torrent_path, uint32_t path_length, const char *folder,
                      uint32_t folder_length, const uint32_t *file_indexes, uint32_t index_count,
                      uint32_t encoding_mode, uint32_t *task_id)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // file_indexes must hold index_count entries; only null and an empty selection can be detected
    // here.
    if (!is_text(torrent_path, path_length, TORRENT_PATH_SIZE) ||
        !is_text(folder, folder_length, FOLDER_SIZE) || !file_indexes || index_count == 0 ||
        !task_id)
        return TM_ERR_BAD_ARGUMENT;
    char slashed[FOLDER_SIZE];
    // The task gets the folder with its closing slash, built in a local copy so that the caller's
    // text stays unchanged.
    ret = slash_folder(folder, folder_length, slashed);
    if (ret != 0)
        return ret;
    TM_CREATE_CALL call = {};
    call.torrent_path = torrent_path;
    call.torrent_path_length = path_length;
    call.file_indexes = file_indexes;
    call.file_index_count = index_count;
    call.encoding_mode = encoding_mode;
    // The length is taken from the copy, since it may have grown by one: "/a/b" with 4 characters
    // becomes "/a/b/" with 5. This call takes no name, hence null and 0.
    return post_create(&call, TM_CREATE_BT, slashed, ov_strlen(slashed), nullptr, 0, task_id);
}

int gq_create_magnet_task(const char *link, uint32_t link_length, const char *folder,
                          uint32_t folder_length, uint32_t encoding_mode, uint32_t *task_id)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // is_text treats its limit as exclusive, so the + 1 lets a link of exactly BT_MAGNET_LINK_MAX
    // characters through.
    if (!is_text(link, link_length, BT_MAGNET_LINK_MAX + 1) ||
        !is_text(folder, folder_length, FOLDER_SIZE) || !task_id)
        return TM_ERR_BAD_ARGUMENT;
    char slashed[FOLDER_SIZE + 1];
    ret = slash_folder(folder, folder_length, slashed);
    if (ret != 0)
        return ret;
    TM_CREATE_CALL call = {};
    // The magnet link travels in the url field, undecoded; the creation kind tells the handler how
    // to read it.
    call.url = link;
    call.url_length = link_length;
    call.encoding_mode = encoding_mode;
    return post_create(&call, TM_CREATE_MAGNET, slashed, ov_strlen(slashed), nullptr, 0, task_id);
}

int gq_create_emule_task(const char *link, uint32_t link_length, const char *folder,
                         uint32_t folder_length, const char *name, uint32_t name_length,
                         uint32_t *task_id)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // This test lets a folder length of 512 through, but slash_folder then refuses it with the
    // folder code. So an overlong folder gives one of two codes, depending on its length.
    if (!link || link_length > ED2K_LINK_MAX || !folder || folder_length > FOLDER_SIZE || !task_id)
        return TM_ERR_BAD_ARGUMENT;
    // With length 0 the name is optional and ov_strlen is skipped, so a null name is accepted in
    // that case.
    if (name_length >= NAME_SIZE || (name_length != 0 && ov_strlen(name) != name_length))
        return OV_ERR_BAD_FILE_NAME;
    char slashed[FOLDER_SIZE + 1];
    ret = slash_folder(folder, folder_length, slashed);
    if (ret != 0)
        return ret;
    TM_CREATE_CALL call = {};
    call.ed2k_link = link;
    call.ed2k_link_length = link_length;
    return post_create(&call, TM_CREATE_EMULE, slashed, ov_strlen(slashed), name, name_length,
                       task_id);
}
