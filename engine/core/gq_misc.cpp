// API calls answered on the caller's thread or carried to small modules:
// temporary-file removal, ed2k links, mini HTTP header fields and the LAN
// server search.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ed2k_link.h"
#include "gq_api.h"
#include "gq_check.h"
#include "ov_disk.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_thread.h"

namespace
{

enum : uint32_t {
    FOLDER_SIZE = 512,
    NAME_SIZE = 504,
    REMOVER_STACK = 1024,
    NUMBER_SIZE = 32,
};

enum HEADER_FIELD : uint32_t {
    FIELD_STATUS = 0,
    FIELD_LAST_MODIFIED = 1,
    FIELD_SET_COOKIE = 2,
    FIELD_CONTENT_ENCODING = 3,
    FIELD_LENGTH = 4,
};

// Both suffixes are appended to the full file name. A longer one added here also needs the size
// calculation in gq_remove_tmp_file to grow.
const char *const k_tmp_suffixes[] = {".zorp", ".zorp.cfg"};

// Deletes the file, or when that fails its temporary companions.
void *remove_tmp_file(void *arg)
{
    // Nobody joins this thread, so it detaches itself to have its resources released when it ends.
    ov_pthread_detach();
    char *path = static_cast<char *>(arg);
    if (ov_delete_file(path) != 0) {
        // Measured once, before any suffix is added, so each suffix replaces the last: "f.zorp" is
        // followed by "f.zorp.cfg", not "f.zorp.zorp.cfg".
        uint32_t length = ov_strlen(path);
        for (const char *suffix : k_tmp_suffixes) {
            strcpy(path + length, suffix);
            ov_delete_file(path);
        }
    }
    ov_free(path);
    return nullptr;
}

} // namespace

int gq_remove_tmp_file(const char *folder, const char *name)
{
    uint32_t folder_length = ov_strlen(folder);
    uint32_t name_length = ov_strlen(name);
    if (!folder || folder_length >= FOLDER_SIZE || ov_dir_exist(folder) != 1 || !name ||
        name_length >= NAME_SIZE || !ov_is_file_name_valid(name))
        return TM_ERR_BAD_ARGUMENT;
    // Room for the folder, a "/", the name and the longest suffix.
    uint32_t size = folder_length + 1 + name_length + sizeof(".zorp.cfg");
    void *mem = nullptr;
    int ret = ov_malloc(size, &mem);
    if (ret != 0)
        return ret;
    char *path = static_cast<char *>(mem);
    bool slash = folder_length != 0 && folder[folder_length - 1] == '/';
    snprintf(path, size, "%s%s%s", folder, slash ? "" : "/", name);
    TASK_HANDLE thread;
    // On success the thread owns path and frees it; only a failed start leaves it to this
    // function. A return of 0 therefore means the removal was started, not that a file was
    // deleted.
    ret = ov_create_task(remove_tmp_file, REMOVER_STACK, path, &thread);
    if (ret != 0)
        ov_free(path);
    return ret;
}

int gq_extract_ed2k_url(const char *link, GQ_ED2K_LINK_INFO *info)
{
    if (!link || !info)
        return TM_ERR_BAD_ARGUMENT;
    // Zeroing first gives the cut copies below their terminator, as each leaves the last byte
    // alone, and leaves an empty record when parsing fails.
    memset(info, 0, sizeof(*info));
    ED2K_LINK parsed;
    int ret = emule_extract_ed2k_link(link, &parsed);
    if (ret == 0) {
        // The record's fields are shorter: the name and source are cut to fit.
        ov_strncpy(info->file_name, parsed.file_name, sizeof(info->file_name) - 1);
        info->file_size = parsed.file_size;
        memcpy(info->file_hash, parsed.file_hash, sizeof(info->file_hash));
        memcpy(info->root_hash, parsed.aich_hash, sizeof(info->root_hash));
        ov_strncpy(info->http_source, parsed.http_source, sizeof(info->http_source) - 1);
    }
    // Runs after a failed parse as well, so whatever the parser had already attached to the record
    // is given back.
    emule_release_ed2k_link(&parsed);
    return tm_public_code(ret);
}

const char *gq_get_http_header_value(const MINI_HTTP_HEADER *header, uint32_t field)
{
    // One static buffer serves both numeric fields, so a returned number is valid only until the
    // next status or length query. Callers that need it longer must copy it.
    static char number[NUMBER_SIZE];
    if (!header)
        return nullptr;
    const char *text = nullptr;
    switch (field) {
    case FIELD_STATUS:
        snprintf(number, sizeof(number), "%u", header->status_code);
        text = number;
        break;
    case FIELD_LAST_MODIFIED:
        text = header->last_modified;
        break;
    case FIELD_SET_COOKIE:
        text = header->set_cookie;
        break;
    case FIELD_CONTENT_ENCODING:
        text = header->content_encoding;
        break;
    case FIELD_LENGTH:
        snprintf(number, sizeof(number), "%" PRIu64, header->length);
        text = number;
        break;
    default:
        return nullptr;
    }
    // An empty field is reported like a missing one, as nullptr. The numeric fields always have at
    // least one digit, so a length of 0 comes back as "0".
    return text[0] ? text : nullptr;
}

int gq_start_search_server(const LAN_SEARCH_REQUEST *request)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    LAN_SEARCH_CALL call = {};
    call.head.handler = http_server_start_search_server;
    // Only the pointer is handed over, so the request has to stay valid while the call is handled.
    call.request = request;
    return tm_post_function(&call.head);
}

int gq_stop_search_server(void)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    TM_CALL call = {};
    call.handler = http_server_stop_search_server;
    return tm_post_function(&call);
}
