// Task records built from GQM_CREATE_TASK.
#include "dt_task_create.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "data_manager.h"
#include "dt_task_index.h"
#include "dt_task_store.h"
#include "dt_user_data.h"
#include "em_link.h"
#include "em_settings.h"
#include "file_info.h"
#include "ov_base_codec.h"
#include "ov_byte_order.h"
#include "ov_checksum.h"
#include "ov_cid.h"
#include "ov_disk.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_url.h"
#include "torrent_parser.h"

namespace
{

// Turns a create request into a heap-built task info, refusing it when an equal task already
// exists. dt_init_task_info splits the work by kind: a torrent is parsed and goes to bt_build, the
// rest goes to p2sp_build. Both paths keep a working copy of the request in a BUILD, settle the
// eigenvalue that identifies the task, look that up among the existing tasks, and only then
// allocate and fill the info. finish_info runs last; on a failure the half-filled info is released
// and the caller gets an error with a null result. The eigenvalue and index helpers further down
// can also be called without building a task.
enum : uint32_t {
    PATH_SIZE = 512,
    NAME_SIZE = 512,
    MIN_URL_LENGTH = 9,
    // Compared with the length from the last dot on, so the dot counts: ".torrent" is 8.
    MAX_EXTENSION = 14,
    CLASH_DIGITS = 8, // candidates with the digits 0 to 7 after the name itself
    // The count of selected files is stored in the 16-bit url_length of the info, so it must not
    // pass this.
    MAX_SELECTED = 65535,
};

bool begins(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool begins_any(std::string_view text, std::initializer_list<std::string_view> prefixes)
{
    for (std::string_view p : prefixes)
        if (begins(text, p))
            return true;
    return false;
}

// A heap copy of the URL with every "%7C" turned into "|".
int copy_url(const char *url, uint32_t length, char **out, uint32_t *out_length)
{
    // The text can only shrink, three bytes becoming one, so length plus the terminator is enough.
    // The caller frees the copy.
    int ret = ov_malloc(length + 1, reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; i++) {
        // The bound lets a "%7C" that ends exactly at length match, yet never reads past it: with
        // length 10 the last start tested is 7. Only the capital C is matched.
        if (i + 3 <= length && url[i] == '%' && url[i + 1] == '7' && url[i + 2] == 'C') {
            (*out)[n++] = '|';
            i += 2;
        } else {
            (*out)[n++] = url[i];
        }
    }
    (*out)[n] = 0;
    *out_length = n;
    return 0;
}

using JOINED_PATH = char[PATH_SIZE + NAME_SIZE + 8];

// Folder (with a '/' between) and name, plus a suffix.
void join_path(JOINED_PATH &path, const char *folder, const char *name, const char *suffix)
{
    // The n > 0 test keeps folder[n - 1] in range; an empty folder gives "/name". "./" and "a.bin"
    // give "./a.bin" without a second slash. The 8 spare bytes of JOINED_PATH hold the slash, the
    // longest suffix used here (".zorp") and the terminator.
    uint32_t n = ov_strlen(folder);
    snprintf(path, sizeof(path), "%s%s%s%s", folder, n > 0 && folder[n - 1] == '/' ? "" : "/", name,
             suffix);
}

bool file_exists_in(const char *folder, const char *name, const char *suffix)
{
    JOINED_PATH path;
    join_path(path, folder, name, suffix);
    return ov_file_exist(path) != 0;
}

// A name is taken when another task holds its file-name eigenvalue, or (with
// the disk checked) when the file or its temporary ".zorp" file exists.
int check_name_free(const char *folder, const char *name, bool check_disk, uint32_t *eigenvalue)
{
    // The eigenvalue is written before the name is known to be free, so after
    // DT_ERR_FILE_NAME_TAKEN it belongs to the refused name and must not be kept.
    int ret = dt_generate_file_name_eigenvalue(folder, ov_strlen(folder), name, ov_strlen(name),
                                               eigenvalue);
    if (ret != 0)
        return ret;
    // This test runs even when check_disk is false: another task may have claimed the name without
    // having created its file yet.
    if (dt_is_file_exist(*eigenvalue))
        return DT_ERR_FILE_NAME_TAKEN;
    if (check_disk && (file_exists_in(folder, name, "") || file_exists_in(folder, name, ".zorp")))
        return DT_ERR_FILE_NAME_TAKEN;
    return 0;
}

// The derived name, else the first free of name0.ext to name7.ext (an
// extension longer than 14 characters is not treated as one).
int choose_free_name(const char *folder, char *name, bool check_disk, uint32_t *eigenvalue)
{
    int ret = check_name_free(folder, name, check_disk, eigenvalue);
    // Both success and a real error end the search here; only a taken name is worth trying again
    // with a digit.
    if (ret != DT_ERR_FILE_NAME_TAKEN)
        return ret;
    char base[NAME_SIZE], ext[NAME_SIZE] = "";
    ov_strncpy(base, name, sizeof(base));
    // Only the last dot counts, so the digit goes right before the final extension: "film.mkv"
    // gives "film0.mkv" and "a.tar.gz" gives "a.tar0.gz". Without a usable extension the digit
    // goes at the end.
    char *dot = strrchr(base, '.');
    if (dot != nullptr && strlen(dot) <= MAX_EXTENSION) {
        ov_strncpy(ext, dot, sizeof(ext));
        *dot = 0;
    }
    for (uint32_t k = 0; k < CLASH_DIGITS; k++) {
        char candidate[NAME_SIZE];
        // A candidate that would be cut is refused, because a shortened name could lose its
        // extension or its digit and then be checked as a different name.
        if (snprintf(candidate, sizeof(candidate), "%s%u%s", base, k, ext) >= (int)NAME_SIZE)
            return GQM_ERR_BAD_NAME;
        ret = check_name_free(folder, candidate, check_disk, eigenvalue);
        if (ret != DT_ERR_FILE_NAME_TAKEN) {
            // The name is replaced only on success, and the eigenvalue written by the last check
            // is the one of this very candidate, so the two stay in step.
            if (ret == 0)
                ov_strncpy(name, candidate, NAME_SIZE);
            return ret;
        }
    }
    return DT_ERR_FILE_NAME_TAKEN;
}

// The folder of a create into folder (PATH_SIZE): the given one, which must
// exist unless need_exist is false, or the default download folder.
int resolve_folder(const GQM_CREATE_TASK *create, bool need_exist, char *folder)
{
    // The length is not checked here. The copy below needs folder_path_length to be under
    // PATH_SIZE, so callers must have limited it first, as start_build does.
    if (create->folder_path == nullptr || create->folder_path_length == 0) {
        dt_get_default_download_path(folder);
    } else {
        memcpy(folder, create->folder_path, create->folder_path_length);
        folder[create->folder_path_length] = 0;
        if (need_exist && !ov_file_exist(folder))
            return GQM_ERR_NO_FOLDER;
    }
    // This limit also covers the default folder, which comes from the settings. The callers store
    // the length in eight bits, so it has to hold before they cast it.
    return ov_strlen(folder) > DT_MAX_NAME_LENGTH ? GQM_ERR_NO_FOLDER : 0;
}

// A task that stores a content id: the inline one of a full record, else
// the one of its store record.
const uint8_t *stored_cid(DT_TASK *task)
{
    if (dt_info_is_full(task->info))
        return reinterpret_cast<DT_P2SP_TASK_INFO *>(task->info)->cid;
    return dt_get_task_tcid_from_file(task);
}

// The id of a task with this content id, or 0.
uint32_t find_same_cid_task(const uint8_t *cid)
{
    // Walks the whole task map. CID and LAN tasks are compared by eigenvalue, which is made from
    // the content id itself; other kinds need DT_FLAG_HAS_CID and their stored id. Torrent tasks
    // never match, since their eigenvalue is an info hash.
    MAP *map = dt_get_task_map();
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        DT_TASK *task = reinterpret_cast<DT_TASK *>(map_pair(it)->value);
        uint32_t type = dt_get_task_type(task);
        if ((type == DT_TYPE_CID || type == DT_TYPE_LAN) &&
            memcmp(task->info->eigenvalue, cid, DT_CID_SIZE) == 0)
            return task->info->task_id;
        if (type == DT_TYPE_BT || !(task->info->flags & DT_FLAG_HAS_CID))
            continue;
        // May go to the store record of a task whose info is not full, so it comes after the
        // cheaper tests. A null result counts as no match, not as an error.
        const uint8_t *stored = stored_cid(task);
        if (stored != nullptr && memcmp(stored, cid, DT_CID_SIZE) == 0)
            return task->info->task_id;
    }
    return 0;
}

// The fields both branches share, collected before a record exists.
struct BUILD {
    GQM_CREATE_TASK create; // a copy; its URL points at url
    char *url;              // own copy, "%7C" read as "|"
    char name[NAME_SIZE];   // a given name, made valid
    bool name_given;
    uint8_t eigenvalue[DT_EIGENVALUE_SIZE];
};

int lower_scheme(char *url)
{
    static const struct {
        const char *upper, *lower;
    } schemes[] = {{"HTTP", "http"}, {"GALVOR", "galvor"}, {"ED2K", "ed2k"}};
    // Each replacement is as long as what it replaces, so the text is changed in place and its
    // length and terminator stay valid.
    for (const auto &s : schemes) {
        size_t n = strlen(s.upper);
        if (strncmp(url, s.upper, n) == 0) {
            memcpy(url, s.lower, n);
            break;
        }
    }
    return 0;
}

// A Galvor link wrapping an ed2k link becomes that ed2k link (type 4).
int unwrap_galvor(BUILD *b)
{
    static const char prefix[] = "galvor://";
    const uint32_t plen = sizeof(prefix) - 1;
    // Must run before the eigenvalue is made: the type and URL change here, so a wrapped link gets
    // the same eigenvalue as the bare ed2k link and is recognised as the same task.
    if (b->create.create_type != DT_TYPE_URL || b->url == nullptr || !begins(b->url, prefix))
        return 0;
    char text[1024];
    uint32_t n = b->create.url_length - plen;
    // One trailing slash is not part of the encoded text and would spoil the decoding.
    if (n > 0 && b->url[plen + n - 1] == '/')
        n--;
    if (n >= sizeof(text))
        return GQM_ERR_BAD_LINK;
    memcpy(text, b->url + plen, n);
    text[n] = 0;
    uint8_t decoded[OV_BASE64_DECODE_SIZE(1024) + 1];
    uint32_t produced = 0;
    if (ov_base64_decode(text, decoded, &produced) != 0)
        return GQM_ERR_BAD_LINK;
    // The decoder counts a doubly padded group as two bytes; the text ends
    // at its first zero.
    uint32_t len =
        (uint32_t)strnlen(reinterpret_cast<char *>(decoded), produced > 0 ? produced - 1 : 0);
    // The decoded text carries two extra characters at each end: of 30 characters, the 26 from the
    // third on are the link. The test for 4 comes first so that len - 2 cannot wrap. A link that
    // wraps something other than ed2k is left as it was and stays a URL task.
    if (len < 4 ||
        !begins(std::string_view(reinterpret_cast<char *>(decoded) + 2, len - 2), "ed2k://"))
        return 0;
    memcpy(b->url, decoded + 2, len - 4); // never longer than the link itself
    b->url[len - 4] = 0;
    b->create.url_length = len - 4;
    b->create.create_type = DT_TYPE_ED2K;
    return 0;
}

void free_build(BUILD *b)
{
    if (b->url != nullptr)
        ov_free(b->url);
    b->url = nullptr;
}

// Copies of the create and its URL, and the checks of step one and two.
int start_build(const GQM_CREATE_TASK *create, BUILD *b)
{
    // Cleared before any check can fail, so free_build may be called after every outcome of this
    // function.
    memset(b, 0, sizeof(*b));
    // A shallow copy: apart from the URL, which is replaced below, its pointers still lead to the
    // caller's memory, which must outlive the build.
    b->create = *create;
    if (create->folder_path_length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_NO_FOLDER;
    if (create->file_name_length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_BAD_NAME;
    if (create->file_name != nullptr && create->file_name_length > 0) {
        memcpy(b->name, create->file_name, create->file_name_length);
        b->name[create->file_name_length] = 0;
        if (!ov_is_file_name_valid(b->name))
            ov_strncpy(b->name, ov_filter_valid_file_name(b->name), sizeof(b->name));
        // Filtering may leave nothing of the name. It then counts as not given, and p2sp_name
        // derives one where the kind allows it.
        b->name_given = b->name[0] != 0;
    }
    if (create->url != nullptr) {
        // The length is replaced together with the text, because the copy may be shorter: "a%7Cb"
        // goes from 5 bytes to 3.
        int ret = copy_url(create->url, create->url_length, &b->url, &b->create.url_length);
        if (ret != 0)
            return ret;
        b->create.url = b->url;
    }
    return 0;
}

int set_user_data(const GQM_CREATE_TASK *create, DT_TASK_INFO *info, uint8_t **block)
{
    // Absent user data is no error; the task simply goes without the flag. The flag is set only
    // once the block exists, so the two agree.
    if (create->user_data == nullptr || create->user_data_length == 0)
        return 0;
    int ret = dt_make_common_user_data(static_cast<const uint8_t *>(create->user_data),
                                       create->user_data_length, block, &info->user_data_length);
    if (ret == 0)
        info->flags |= DT_FLAG_HAS_USER_DATA;
    return ret;
}

// The flag word and the eigenvalue of a finished build.
void finish_info(const BUILD *b, DT_TASK_INFO *info)
{
    // OR keeps the flags gathered during the build, such as DT_FLAG_HAS_CID and
    // DT_FLAG_NAME_FIXED. The type is masked so that a stray bit of create_type cannot set another
    // flag.
    info->flags |= (uint16_t)((b->create.create_type & DT_FLAG_TYPE_MASK) |
                              ((b->create.no_disk & 1) ? DT_FLAG_NO_DISK : 0) | DT_FLAG_FULL);
    memcpy(info->eigenvalue, b->eigenvalue, DT_EIGENVALUE_SIZE);
}

// The name of a P2SP task: the given one (free, else taken), or one derived
// from the URL or the content id and made unique.
int p2sp_name(BUILD *b, const char *folder, bool check_disk, DT_P2SP_TASK_INFO *p)
{
    uint32_t type = b->create.create_type;
    if (type == DT_TYPE_MAGNET && !b->name_given) {
        // Only shown: the files take the torrent's names.
        int ret =
            dt_get_magnet_display_name(b->url, b->create.url_length, b->name, sizeof(b->name));
        if (ret != 0)
            return ret;
        b->name_given = true;
    }
    // A magnet's name is neither checked for a clash nor given a file-name eigenvalue, as no file
    // will carry it.
    if (b->name_given && type == DT_TYPE_MAGNET) {
        p->info.flags |= DT_FLAG_NAME_FIXED;
    } else if (b->name_given) {
        // For DT_TYPE_FILE the file has to be on disk already (dt_get_file_eigenvalue fails
        // without it), so finding it there must not count as a clash. Other tasks are still
        // checked. A given name that is taken is an error and is never changed.
        int ret = check_name_free(folder, b->name, check_disk && type != DT_TYPE_FILE,
                                  &p->info.file_name_eigenvalue);
        if (ret != 0)
            return ret;
        p->info.flags |= DT_FLAG_NAME_FIXED;
    } else if (type == DT_TYPE_URL || type == DT_TYPE_ED2K || type == DT_TYPE_LAN) {
        const char *derived = em_get_file_name_from_url(b->url, b->create.url_length);
        if (derived == nullptr)
            return GQM_ERR_BAD_LINK;
        ov_strncpy(b->name, derived, sizeof(b->name));
    } else if ((type == DT_TYPE_CID && b->create.cid != nullptr) ||
               (type == DT_TYPE_GCID && b->create.gcid != nullptr)) {
        // The id text itself becomes the name. dt_generate_eigenvalue has already parsed this same
        // text, so an unreadable id does not get this far.
        memcpy(b->name, type == DT_TYPE_CID ? b->create.cid : b->create.gcid, CID_TEXT_LENGTH);
        b->name[CID_TEXT_LENGTH] = 0;
    } else {
        return GQM_ERR_BAD_NAME;
    }
    if (!b->name_given) {
        int ret = choose_free_name(folder, b->name, check_disk, &p->info.file_name_eigenvalue);
        if (ret != 0)
            return ret;
    }
    // Measured after the name is final, because a clash digit may have made it one longer. The
    // limit must come before the cast to eight bits.
    uint32_t n = ov_strlen(b->name);
    if (n > DT_MAX_NAME_LENGTH)
        return GQM_ERR_BAD_NAME;
    p->info.name_length = (uint8_t)n;
    return dt_copy_string(b->name, n, &p->name);
}

// URL, referrer and content id of the URL kinds, the content id of a GCID task.
int p2sp_sources(BUILD *b, DT_P2SP_TASK_INFO *p, uint32_t *existing_id)
{
    GQM_CREATE_TASK *c = &b->create;
    uint32_t type = c->create_type;
    // DT_TYPE_CID matches none of the branches: its content id already is the eigenvalue, and
    // find_same_cid_task looks for it there.
    if (type == DT_TYPE_URL || type == DT_TYPE_ED2K || type == DT_TYPE_LAN ||
        type == DT_TYPE_MAGNET) {
        if (b->url == nullptr || c->url_length == 0 || c->url_length > DT_MAX_URL_LENGTH)
            return GQM_ERR_BAD_LINK;
        int ret = dt_copy_string(b->url, c->url_length, &p->url);
        if (ret != 0)
            return ret;
        lower_scheme(p->url);
        p->info.url_length = (uint16_t)c->url_length;
        // A size carried by the URL fills in for a missing one, so that p2sp_build can record it
        // and check the disk space. The ids parsed along with it are dropped, and a URL that does
        // not parse leaves the size at 0.
        if (type == DT_TYPE_URL && c->file_size == 0) {
            uint8_t gcid[CID_SIZE], cid[CID_SIZE];
            uint64_t size = 0;
            char name[504];
            if (ov_parse_miravu_vod_url(p->url, c->url_length, gcid, cid, &size, name) == 0)
                c->file_size = size;
        }
        // The referrer is optional: one that is empty or too long is left out and the task is
        // still created.
        if (c->referrer != nullptr && c->referrer_length > 0 &&
            c->referrer_length <= DT_MAX_URL_LENGTH) {
            ret = dt_copy_string(c->referrer, c->referrer_length, &p->referrer);
            if (ret != 0)
                return ret;
            p->info.referrer_length = (uint16_t)c->referrer_length;
            p->info.flags |= DT_FLAG_HAS_REFERRER;
        }
        uint8_t cid[CID_SIZE];
        // For these kinds the content id is only a help, so an unreadable one is ignored, whereas
        // the file and GCID branches below refuse it. A readable one reveals a task for the same
        // content under another URL, whose id goes back to the caller.
        if (c->cid != nullptr && ov_string_to_cid(c->cid, cid) == 0) {
            uint32_t id = find_same_cid_task(cid);
            if (id != 0) {
                *existing_id = id;
                return GQM_ERR_TASK_EXISTS;
            }
            memcpy(p->cid, cid, CID_SIZE);
            p->info.flags |= DT_FLAG_HAS_CID;
        }
    } else if (type == DT_TYPE_FILE && c->cid != nullptr) {
        // A file that arrived by other means is taken as done only with the
        // content it is said to have.
        if (ov_string_to_cid(c->cid, p->cid) < 0)
            return GQM_ERR_BAD_CID;
        JOINED_PATH path;
        // Uses p->path and b->name, so p2sp_build has to fill in the path and choose the name
        // before it calls this function.
        join_path(path, p->path, b->name, "");
        uint8_t found[CID_SIZE];
        if (file_info_path_cid(path, c->file_size, found) != 0 ||
            memcmp(found, p->cid, CID_SIZE) != 0)
            return DM_STATUS_CID_MISMATCH;
        p->info.flags |= DT_FLAG_HAS_CID;
    } else if (type == DT_TYPE_GCID) {
        // The eigenvalue of a GCID task holds the gcid, so the content id has to come separately.
        // Both it and the size are required, as there is no URL to learn them from.
        if (c->cid == nullptr || ov_string_to_cid(c->cid, p->cid) < 0)
            return GQM_ERR_BAD_CID;
        p->info.flags |= DT_FLAG_HAS_CID;
        if (c->file_size == 0)
            return GQM_ERR_INCOMPLETE;
    }
    return 0;
}

int p2sp_build(BUILD *b, DT_P2SP_TASK_INFO *p, uint32_t *existing_id, bool check_disk)
{
    GQM_CREATE_TASK *c = &b->create;
    char folder[PATH_SIZE];
    // A task that writes nothing to disk does not need its folder to exist.
    int ret = resolve_folder(c, c->no_disk == 0, folder);
    if (ret != 0)
        return ret;
    p->info.path_length = (uint8_t)ov_strlen(folder);
    ret = dt_copy_string(folder, p->info.path_length, &p->path);
    // The order matters: the name check needs the folder, and p2sp_sources needs both and may
    // still fill in the file size. A failure leaves p partly filled, and the caller releases it.
    if (ret == 0)
        ret = p2sp_name(b, folder, check_disk, p);
    if (ret == 0)
        ret = set_user_data(c, &p->info, &p->user_data);
    if (ret == 0)
        ret = p2sp_sources(b, p, existing_id);
    if (ret != 0)
        return ret;
    // Read only now, because p2sp_sources may have taken the size from the URL.
    p->info.file_size = c->file_size;
    // Skipped when the size is unknown, when nothing is written, or when the file is already
    // there. The size is passed in KiB, rounded down and capped to 32 bits: 10485760 bytes become
    // 10240.
    if (c->create_type != DT_TYPE_FILE && c->file_size != 0 && c->no_disk == 0)
        return ov_check_enough_free_disk(
            folder, (uint32_t)std::min<uint64_t>(c->file_size / 1024, UINT32_MAX));
    return 0;
}

// The selected files of a torrent without an index list.
int default_selection(const GQM_TORRENT_SEED_INFO *seed, uint16_t **out, uint32_t *count)
{
    *count = 0;
    // Two bytes for each 16-bit index, and room for at least one so that the request is never for
    // zero bytes.
    int ret =
        ov_malloc(2 * std::max<uint32_t>(seed->file_count, 1), reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    // Unlike an explicit list, a default selection may end up empty, for example when each file is
    // small or padding. That is a success with a count of 0.
    for (uint32_t i = 0; i < seed->file_count && *count < MAX_SELECTED; i++) {
        if (i > DT_MAX_BT_FILE_INDEX)
            break;
        if (dt_default_bt_file_choice(&seed->files[i]) == GQM_FILE_TAKEN)
            (*out)[(*count)++] = (uint16_t)i;
    }
    return 0;
}

// Padding is never a file of its own, whatever a selection names: the
// indexes left, in order.
uint32_t drop_padding(const GQM_TORRENT_SEED_INFO *seed, uint16_t *indexes, uint32_t count)
{
    auto padding = [seed](uint16_t i) { return tp_is_padding_file(&seed->files[i]); };
    // Each index must already be below file_count, which dt_check_and_sort_bt_file_index sees to.
    // With files 1 and 3 as padding, 0 1 2 3 becomes 0 2 and the result is 2; the block keeps its
    // size.
    return static_cast<uint32_t>(std::remove_if(indexes, indexes + count, padding) - indexes);
}

int bt_build(BUILD *b, const GQM_TORRENT_SEED_INFO *seed, DT_BT_TASK_INFO *bt)
{
    GQM_CREATE_TASK *c = &b->create;
    char folder[PATH_SIZE];
    int ret = resolve_folder(c, true, folder);
    if (ret != 0)
        return ret;
    if (seed->file_count == 0 || seed->files == nullptr)
        return GQM_ERR_BAD_TORRENT;
    // The title becomes the task's name and its length is stored in eight bits below, so a longer
    // one is refused, not cut.
    if (seed->title_length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_BAD_NAME;
    DT_TASK_INFO *info = &bt->info;
    info->path_length = (uint8_t)ov_strlen(folder);
    info->name_length = (uint8_t)seed->title_length;
    info->flags |= DT_FLAG_NAME_FIXED | DT_FLAG_NAME_CONFIRMED;
    info->bt_file_count = seed->file_count;
    ret = dt_copy_string(folder, info->path_length, &bt->path);
    if (ret == 0)
        ret = dt_copy_string(seed->title, info->name_length, &bt->name);
    if (ret == 0)
        ret = dt_generate_file_name_eigenvalue(folder, info->path_length, seed->title,
                                               info->name_length, &info->file_name_eigenvalue);
    if (ret == 0)
        ret = set_user_data(c, info, &bt->user_data);
    if (ret == 0)
        ret = dt_copy_string(c->torrent_path, c->torrent_path_length, &bt->seed_path);
    if (ret != 0)
        return ret;
    // Torrent tasks reuse this field for the length of the torrent file's path, which takes the
    // place of the referrer and URL text of other kinds.
    info->referrer_length = (uint16_t)c->torrent_path_length;
    uint32_t n = 0;
    // A null list means the default choice, while a list with a count of 0 is an error. A list
    // that names nothing but padding is refused too, since no file would be left to download.
    if (c->file_indexes != nullptr) {
        if (c->file_index_count == 0)
            return TP_ERR_BAD_FILE_INDEX;
        ret = dt_check_and_sort_bt_file_index(c->file_indexes, c->file_index_count,
                                              seed->file_count, &bt->file_indexes, &n);
        if (ret == 0)
            n = drop_padding(seed, bt->file_indexes, n);
        if (ret == 0 && n == 0)
            ret = DT_ERR_BAD_FILE_INDEX;
    } else {
        ret = default_selection(seed, &bt->file_indexes, &n);
    }
    if (ret != 0)
        return ret;
    // The record must stay within what the store reads back.
    if (n > dt_bt_max_selected_files((uint32_t)info->path_length + info->name_length +
                                     info->referrer_length + info->user_data_length))
        return DT_ERR_RECORD_TOO_LONG;
    // For torrents this field holds the number of selected files, not a text length. With 0 the
    // task is still valid and has no sub_files block.
    info->url_length = (uint16_t)n;
    if (n == 0)
        return 0;
    ret = ov_malloc(n * sizeof(DT_BT_SUB_FILE), reinterpret_cast<void **>(&bt->sub_files));
    if (ret != 0)
        return ret;
    // sub_files runs parallel to file_indexes: entry k of both is the same file. Only selected
    // files add to the total, so of sizes 700, 20 and 5 with indexes 0 and 2, 705 is added.
    for (uint32_t k = 0; k < n; k++) {
        DT_BT_SUB_FILE *f = &bt->sub_files[k];
        memset(f, 0, sizeof(*f));
        f->file_index = bt->file_indexes[k];
        f->file_size = seed->files[f->file_index].file_size;
        info->file_size += f->file_size;
    }
    return 0;
}

} // namespace

int dt_read_seed_info(const char *path, GQM_TORRENT_SEED_INFO **seed)
{
    // The starting 2 serves as the default when the setting does not supply a value. The caller
    // hands the seed back with em_tp_release_seed_info.
    int32_t mode = 2;
    em_settings_get_int_item("system.encoding_mode", &mode);
    return em_tp_get_seed_info(path, (uint32_t)mode, seed);
}

uint32_t dt_default_bt_file_choice(const GQM_TORRENT_FILE_INFO *file)
{
    // Padding is tested first, so a large padding file is never taken. A file of exactly
    // DT_BT_SMALL_FILE bytes still counts as small.
    if (tp_is_padding_file(file))
        return GQM_FILE_PADDING;
    return file->file_size > DT_BT_SMALL_FILE ? GQM_FILE_TAKEN : GQM_FILE_SMALL;
}

// A URL of an offline-download gateway: the gateway's download prefix (its
// host is configuration; empty means none) or the interface marker.
bool dt_is_gateway_url(const char *text, uint32_t length)
{
    std::string_view url(text, length);
    char host[SETTINGS_TEXT_SIZE] = {};
    settings_get_str_item(EM_SETTING_GATEWAY_HOST, host);
    if (host[0] != 0) {
        // The fixed text around the host is 17 characters, so the 32 extra bytes hold it and the
        // prefix is never cut. A cut prefix could match other URLs.
        char prefix[SETTINGS_TEXT_SIZE + 32];
        snprintf(prefix, sizeof(prefix), "http://%s/download?", host);
        if (begins(url, prefix))
            return true;
    }
    return url.find("&from=ipad_interface") != std::string_view::npos;
}

const char *dt_get_default_download_path(char *buf)
{
    // buf must hold PATH_SIZE bytes. A failed read and an empty setting both end in "./", so the
    // result is never empty.
    buf[0] = 0;
    char value[EM_SETTINGS_TEXT_SIZE] = "";
    if (em_settings_get_str_item("system.download_path", value) == 0)
        ov_strncpy(buf, value, PATH_SIZE);
    if (buf[0] == 0)
        ov_strncpy(buf, "./", PATH_SIZE);
    return buf;
}

int dt_get_url_eigenvalue(const char *url, uint32_t length, uint8_t *out)
{
    if (url == nullptr || length < MIN_URL_LENGTH)
        return GQM_ERR_BAD_LINK;
    std::string_view text(url, length);
    // Only wholly lower-case or wholly upper-case schemes are accepted. The http and ftp forms
    // must also parse as URLs; ed2k and Galvor links are opaque text and are not parsed.
    if (begins_any(text, {"http://", "ftp://", "https://", "HTTP://", "FTP://", "HTTPS://"})) {
        URL_OBJECT object;
        if (ov_url_to_object(url, length, &object) != 0)
            return GQM_ERR_BAD_LINK;
    } else if (!begins_any(text, {"ed2k://", "ED2K://", "galvor://", "GALVOR://"})) {
        return GQM_ERR_BAD_LINK;
    }
    uint32_t used = length;
    if (dt_is_gateway_url(url, length)) {
        size_t g = text.find("&g=");
        // g + 3 is at most length, as the match lies inside the text, so the subtraction cannot
        // wrap. The id becomes the whole eigenvalue, so gateway URLs that differ elsewhere but
        // share it are one task. An unreadable id falls through to the hash.
        if (g != std::string_view::npos && length - (g + 3) >= CID_TEXT_LENGTH) {
            char hex[CID_TEXT_LENGTH + 1];
            memcpy(hex, url + g + 3, CID_TEXT_LENGTH);
            hex[CID_TEXT_LENGTH] = 0;
            uint8_t cid[CID_SIZE];
            if (ov_string_to_cid(hex, cid) >= 0) {
                memset(out, 0, DT_EIGENVALUE_SIZE);
                memcpy(out, cid, CID_SIZE);
                return 0;
            }
        }
        size_t n = text.find("&n=");
        // Cuts "&n=" with a value of at most two characters at the end of the URL, so links
        // differing only there are one task: "&n=12" is 5 bytes and goes, "&n=123" is 6 and stays.
        if (n != std::string_view::npos && length - n <= 5)
            used = (uint32_t)n;
    }
    uint32_t hash = 0;
    int32_t sum = 0;
    if (used == 0 || ov_get_url_hash_value(url, used, &hash) != 0 ||
        ov_get_url_sum(url, used, &sum) != 0)
        return GQM_ERR_NOTHING_FOUND;
    // Length, hash and sum together identify the URL; a fixed byte order and zeroed remaining
    // bytes make the result comparable with memcmp.
    memset(out, 0, DT_EIGENVALUE_SIZE);
    ov_store_le32(out, used);
    ov_store_le32(out + 4, hash);
    ov_store_le32(out + 8, (uint32_t)sum);
    return 0;
}

int dt_get_cid_eigenvalue(const char *hex, uint8_t *out)
{
    memset(out, 0, DT_EIGENVALUE_SIZE);
    if (hex == nullptr || ov_string_to_cid(hex, out) < 0)
        return GQM_ERR_NOTHING_FOUND;
    return 0;
}

int dt_get_file_eigenvalue(const GQM_CREATE_TASK *create, uint8_t *out)
{
    char folder[PATH_SIZE], name[NAME_SIZE];
    // The folder need not be tested on its own, because the check for the file below fails when
    // the folder is missing.
    int ret = resolve_folder(create, false, folder);
    if (ret != 0)
        return ret;
    if (create->file_name == nullptr || create->file_name_length == 0 ||
        create->file_name_length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_BAD_NAME;
    memcpy(name, create->file_name, create->file_name_length);
    name[create->file_name_length] = 0;
    if (!file_exists_in(folder, name, ""))
        return DT_ERR_FILE_MISSING;
    uint32_t value = 0;
    ret = dt_generate_file_name_eigenvalue(folder, ov_strlen(folder), name,
                                           create->file_name_length, &value);
    if (ret != 0)
        return ret;
    // The file is identified by folder and name alone, not by content: the 32-bit name value fills
    // the first four bytes and the rest is zero.
    memset(out, 0, DT_EIGENVALUE_SIZE);
    ov_store_le32(out, value);
    return 0;
}

int dt_generate_eigenvalue(const GQM_CREATE_TASK *create, uint8_t *out)
{
    switch (create->create_type) {
    case DT_TYPE_URL:
    case DT_TYPE_ED2K: {
        if (create->url == nullptr)
            return GQM_ERR_BAD_LINK;
        char *url = nullptr;
        uint32_t length = 0;
        // Normalised here as well, so that "%7C" and "|" give one eigenvalue for a caller with a
        // raw URL. Repeating it on the copy in a BUILD changes nothing. A wrapped ed2k link is not
        // unwrapped here; that must be done before.
        int ret = copy_url(create->url, create->url_length, &url, &length);
        if (ret != 0)
            return ret;
        ret = dt_get_url_eigenvalue(url, length, out);
        ov_free(url);
        return ret;
    }
    case DT_TYPE_MAGNET:
        return create->url ? dt_get_magnet_eigenvalue(create->url, create->url_length, out)
                           : GQM_ERR_BAD_LINK;
    case DT_TYPE_CID:
    case DT_TYPE_LAN:
        return dt_get_cid_eigenvalue(create->cid, out);
    case DT_TYPE_GCID:
        return dt_get_cid_eigenvalue(create->gcid, out);
    case DT_TYPE_FILE:
        return dt_get_file_eigenvalue(create, out);
    // Torrent tasks end here too: their eigenvalue is the info hash, set by
    // dt_init_bt_task_info_from_seed.
    default:
        return GQM_ERR_WRONG_KIND;
    }
}

int32_t dt_is_same_cid_task_exist(const char *hex)
{
    uint8_t cid[CID_SIZE];
    // A missing or unreadable id counts as no such task, not as an error.
    if (hex == nullptr || ov_string_to_cid(hex, cid) < 0)
        return 0;
    return find_same_cid_task(cid) != 0;
}

uint32_t dt_bt_max_selected_files(uint32_t strings_length)
{
    // Each selected file costs one 16-bit index and one sub-file entry; the division rounds down,
    // so a partial entry never counts. The comparison comes first because the unsigned subtraction
    // would otherwise wrap to a huge limit.
    uint32_t fixed = DT_TASK_INFO_SIZE + strings_length;
    return fixed >= DT_RECORD_MAX_CONTENT ? 0
                                          : (DT_RECORD_MAX_CONTENT - fixed) /
                                                (uint32_t)(sizeof(uint16_t) + DT_BT_SUB_FILE_SIZE);
}

int dt_check_and_sort_bt_file_index(const uint32_t *indexes, uint32_t count, uint32_t file_count,
                                    uint16_t **out, uint32_t *out_count)
{
    *out = nullptr;
    *out_count = 0;
    // The count is compared before duplicates are removed, so a list longer than the torrent is
    // refused even if it repeats itself.
    if (indexes == nullptr || count == 0 || file_count == 0 || count > file_count)
        return DT_ERR_BAD_FILE_INDEX;
    int ret = ov_malloc(2 * count, reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    uint32_t n = 0;
    // Indexes out of range are dropped without an error, and the limit is tested before the cast
    // to 16 bits. With 5 files, 3 9 1 3 becomes 3 1 3, then 1 3 3 after sorting, and finally 1 3
    // with a count of 2.
    for (uint32_t i = 0; i < count; i++)
        if (indexes[i] < file_count && indexes[i] <= DT_MAX_BT_FILE_INDEX)
            (*out)[n++] = (uint16_t)indexes[i];
    std::sort(*out, *out + n);
    // unique removes only neighbouring repeats, so it depends on the sort above.
    n = (uint32_t)(std::unique(*out, *out + n) - *out);
    if (n == 0) {
        // Nothing left to download: no task.
        ov_free(*out);
        *out = nullptr;
        return DT_ERR_BAD_FILE_INDEX;
    }
    *out_count = n;
    return 0;
}

int dt_init_p2sp_task_info(const GQM_CREATE_TASK *create, DT_TASK_INFO **out, uint32_t *existing_id,
                           int32_t no_file_check)
{
    *out = nullptr;
    BUILD b;
    int ret = start_build(create, &b);
    if (ret == 0)
        ret = unwrap_galvor(&b);
    if (ret == 0)
        ret = dt_generate_eigenvalue(&b.create, b.eigenvalue);
    uint32_t id = 0;
    // Checked before anything is allocated. existing_id is written only along with
    // GQM_ERR_TASK_EXISTS, here or in p2sp_sources, so the caller should read it only with that
    // code.
    if (ret == 0 && dt_is_task_exist(b.create.create_type, b.eigenvalue, &id)) {
        *existing_id = id;
        ret = GQM_ERR_TASK_EXISTS;
    }
    DT_P2SP_TASK_INFO *p = nullptr;
    if (ret == 0)
        ret = dt_p2sp_task_malloc(&p);
    if (ret == 0)
        ret = p2sp_build(&b, p, existing_id, !no_file_check);
    if (ret == 0) {
        // After this the caller owns the info; the BUILD and its URL copy are released either way,
        // as the info holds its own strings.
        finish_info(&b, &p->info);
        *out = &p->info;
    } else if (p != nullptr) {
        dt_uninit_task_info(&p->info);
    }
    free_build(&b);
    return ret;
}

// The type bits of the result come from create, not from this function, so a direct caller must
// pass a create of type DT_TYPE_BT, with a torrent path already within its length limit. The seed
// stays the caller's.
int dt_init_bt_task_info_from_seed(const GQM_CREATE_TASK *create, const GQM_TORRENT_SEED_INFO *seed,
                                   DT_TASK_INFO **out, uint32_t *existing_id)
{
    *out = nullptr;
    BUILD b;
    int ret = start_build(create, &b);
    memcpy(b.eigenvalue, seed->info_hash, sizeof(seed->info_hash));
    uint32_t id = 0;
    if (ret == 0 && dt_is_task_exist(DT_TYPE_BT, b.eigenvalue, &id)) {
        *existing_id = id;
        ret = GQM_ERR_TASK_EXISTS;
    }
    DT_BT_TASK_INFO *bt = nullptr;
    if (ret == 0)
        ret = dt_bt_task_malloc(&bt);
    if (ret == 0)
        ret = bt_build(&b, seed, bt);
    if (ret == 0) {
        finish_info(&b, &bt->info);
        *out = &bt->info;
    } else if (bt != nullptr) {
        dt_uninit_task_info(&bt->info);
    }
    free_build(&b);
    return ret;
}

int dt_init_bt_task_info(const GQM_CREATE_TASK *create, DT_TASK_INFO **out, uint32_t *existing_id)
{
    *out = nullptr;
    if (create->torrent_path == nullptr || create->torrent_path_length == 0 ||
        create->torrent_path_length > DT_MAX_SEED_PATH_LENGTH)
        return GQM_ERR_BAD_TORRENT;
    char path[DT_MAX_SEED_PATH_LENGTH + 1];
    // The path comes with a length and may lack a terminator, which the parser needs.
    memcpy(path, create->torrent_path, create->torrent_path_length);
    path[create->torrent_path_length] = 0;
    GQM_TORRENT_SEED_INFO *seed = nullptr;
    int ret = dt_read_seed_info(path, &seed);
    if (ret != 0)
        return ret;
    ret = dt_init_bt_task_info_from_seed(create, seed, out, existing_id);
    // Released whether or not the build worked: the info holds copies of the title, indexes and
    // sizes, and nothing that points into the seed.
    em_tp_release_seed_info(seed);
    return ret;
}

int dt_init_task_info(const GQM_CREATE_TASK *create, DT_TASK_INFO **out, uint32_t *existing_id,
                      int32_t no_file_check)
{
    *out = nullptr;
    // start_build repeats these two checks, but for a torrent it runs only after the file has been
    // read and parsed; here a bad length fails first.
    if (create->folder_path_length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_NO_FOLDER;
    if (create->file_name_length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_BAD_NAME;
    if (create->create_type == DT_TYPE_BT)
        return dt_init_bt_task_info(create, out, existing_id);
    return dt_init_p2sp_task_info(create, out, existing_id, no_file_check);
}
